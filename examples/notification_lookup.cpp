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
  if (!Result) {
    std::cout << "no events\n";
    return 0;
  }
  for (const auto& Event : Result->data) {
    if (!Event) continue;
    std::cout << PVLib::FloatToStr(Event->id) << ' ' << Event->type << " charge "
              << (Event->identifiers ? PVLib::FloatToStr(Event->identifiers->charge_id) : "-")
              << ' ' << (Event->status ? Event->status->current : "") << ' '
              << PVLib::DateTimeToISO8601(Event->created_at) << '\n';
  }
  return 0;
} catch (const std::exception& E) {
  std::cerr << E.what() << "\n";
  return 1;
}
