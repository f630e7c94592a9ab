// Non-blocking calls on an Asio event loop (standalone Asio, Debian's
// libasio-dev): the callbacks are posted to the io_context, so a server's own
// handlers and the payment calls share its threads. Lists the events behind a
// notification token given as the first argument.
#include <pagvela/PVClient.h>

#include <asio.hpp>
#include <iostream>

#include "Settings.h"

int main(int argc, char** argv) try {
  if (argc != 2) {
    std::cerr << "usage: asio_event_loop <token>\n";
    return 2;
  }
  asio::io_context Io;
  auto Busy = asio::make_work_guard(Io);  // run() waits for the callback
  PVClient::TPVClientOptions Options = OptionsFromEnvironment();
  Options.CallbackExecutor = [&Io](std::function<void()> ACallback) {
    asio::post(Io, std::move(ACallback));
  };
  PVClient::TPVClient Client(std::move(Options));
  int Status = 0;
  Client.NotificationGetAsync(argv[1],
                              [&](std::unique_ptr<PVNotification::TPVNotificationResult> AResult,
                                  std::exception_ptr AError) {
                                try {
                                  if (AError) std::rethrow_exception(AError);
                                  PrintEvents(AResult.get(), std::cout);
                                } catch (const std::exception& E) {
                                  std::cerr << E.what() << '\n';
                                  Status = 1;
                                }
                                Busy.reset();
                              });
  Io.run();
  return Status;
} catch (const std::exception& E) {
  std::cerr << E.what() << "\n";
  return 1;
}
