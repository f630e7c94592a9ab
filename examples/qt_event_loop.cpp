// Non-blocking calls on Qt's event loop: the callbacks run on the
// application's thread, where a program may touch its widgets, and the loop
// never waits for the network. Lists the events behind a notification token
// given as the first argument.
#include <pagvela/PVClient.h>

#include <QCoreApplication>
#include <iostream>

#include "Settings.h"

int main(int argc, char** argv) try {
  QCoreApplication App(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: qt_event_loop <token>\n";
    return 2;
  }
  PVClient::TPVClientOptions Options = OptionsFromEnvironment();
  // Each callback is queued to the application's thread.
  Options.CallbackExecutor = [&App](std::function<void()> ACallback) {
    QMetaObject::invokeMethod(&App, std::move(ACallback), Qt::QueuedConnection);
  };
  PVClient::TPVClient Client(std::move(Options));
  Client.NotificationGetAsync(argv[1],
                              [&App](std::unique_ptr<PVNotification::TPVNotificationResult> AResult,
                                     std::exception_ptr AError) {
                                try {
                                  if (AError) std::rethrow_exception(AError);
                                  PrintEvents(AResult.get(), std::cout);
                                  App.exit(0);
                                } catch (const std::exception& E) {
                                  std::cerr << E.what() << '\n';
                                  App.exit(1);
                                }
                              });
  return App.exec();
} catch (const std::exception& E) {
  std::cerr << E.what() << "\n";
  return 1;
}
