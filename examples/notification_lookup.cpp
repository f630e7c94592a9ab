// Lists the events behind a notification token given as the first argument.
#include <pagvela/PVClient.h>

#include <iostream>

#include "Settings.h"

int main(int argc, char** argv) try {
  if (argc != 2) {
    std::cerr << "usage: notification_lookup <token>\n";
    return 2;
  }
  const auto Result = Connect()->NotificationGet(argv[1]);
  PrintEvents(Result.get(), std::cout);
  return 0;
} catch (const std::exception& E) {
  std::cerr << E.what() << "\n";
  return 1;
}
