// The guided tour: presses every button of the window in a sensible order,
// acknowledging each message box by printing it, and checks what each step
// shows.
#pragma once

#include <iosfwd>

class TForm1;

namespace PagvelaDemo {

class TRecordingDialogs;

// AForm must show its boxes through ADialogs. Returns the number of failed
// steps (0: the tour passed). Writes one line per box and per step to AOut.
int RunTour(TForm1& AForm, TRecordingDialogs& ADialogs, std::ostream& AOut);

}  // namespace PagvelaDemo
