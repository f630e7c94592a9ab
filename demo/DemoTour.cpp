/*
 * Runs a fixed list of twenty steps against the window and reports each one to AOut. Each step
 * names a button by its objectName. For each step RunTour finds the button, runs the step's Before
 * hook, clears the recording dialog service, clicks, compares the recorded boxes with the step's
 * expected prefixes, and then runs its Check. The Create Carnet step and the carnet Get Charge
 * step share two locals, so the steps must keep their order. The return value is the number of
 * failed steps.
 */
#include "DemoTour.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DemoDialogs.h"
#include "Unit1.h"

namespace PagvelaDemo {

namespace {

// Button is the objectName that RunTour looks up with findChild. Before runs before the click.
// Check runs only when the boxes matched, and a non-empty result from it fails the step.
struct TStep {
  const char* Button;
  // Each box of the step, in order, must begin with the matching text.
  std::vector<std::string> Boxes;
  // Prepares fields as an operator would type them.
  std::function<void(TForm1&)> Before = {};
  // Returns what is wrong after the step, or nothing.
  std::function<std::string(TForm1&)> Check = {};
};

// Returns the whole log as one string. RunTour compares it before and after each click to decide
// whether to print it.
std::string Log(TForm1& AForm) {
  return AForm.memLog->toPlainText().toStdString();
}

// An empty string means the condition held; any other text is the step's failure.
std::string Expect(bool ACondition, const char* AWhat) {
  return ACondition ? std::string() : AWhat;
}

// Fits the log on one output line: newlines become spaces and text past 240 characters is cut, so
// a 300-character log prints as its first 240 characters plus " ...".
std::string Abbreviated(std::string AText) {
  constexpr std::size_t Limit = 240;
  for (char& C : AText)
    if (C == '\n') C = ' ';
  if (AText.size() > Limit) AText = AText.substr(0, Limit) + " ...";
  return AText;
}

}  // namespace

int RunTour(TForm1& AForm, TRecordingDialogs& ADialogs, std::ostream& AOut) {
  const std::string CarnetPayer = "MARIA APARECIDA DE OLIVEIRA";
  const std::string ChargePayer = "JOSE CARLOS DA SILVA SANTOS";
  // ParcelChargeID and FirstNewLine are filled by the Create Carnet step and read by the steps
  // after it, through lambdas that capture them by reference.
  std::string ParcelChargeID;
  int FirstNewLine = 0;

  const std::vector<TStep> Steps = {
      {"Button1",
       {},
       {},
       [](TForm1& F) {
         return Expect(Log(F).find("\"access_token\"") != std::string::npos, "no token in the log");
       }},
      {"Button7",
       {"Charge Created: "},
       {},
       [](TForm1& F) { return Expect(F.edChargeID->text() != "0", "Charge ID not filled in"); }},
      {"Button8",
       {"Payment OK", ChargePayer},
       {},
       [](TForm1& F) { return Expect(!F.pnBoleto->isHidden(), "billet panel hidden"); }},
      {"btGetCharge", {ChargePayer}},
      {"Button12", {"OK!"}},
      {"Button19", {"OK!"}},
      {"btn2", {"OK!"}},
      {"Button14", {"OK!"}},
      {"Button6", {"Charge canceled!"}},
      // Create Carnet appends its lines to what the log holds.
      {"Button4",
       {"Carne criado! ID: "},
       [&](TForm1& F) {
         // An empty editor still has one block, hence the isEmpty test. With 3 lines already in
         // the log, the carnet's first line lands in block 3; with none, in block 0.
         FirstNewLine = F.memLog->toPlainText().isEmpty() ? 0 : F.memLog->blockCount();
       },
       [&](TForm1& F) {
         const QStringList Lines = F.memLog->toPlainText().split(QLatin1Char('\n'));
         // The whole first appended line becomes the charge ID that the carnet Get Charge step
         // types into edCarneChargeID.
         if (FirstNewLine < Lines.size()) ParcelChargeID = Lines[FirstNewLine].toStdString();
         return Expect(F.edCarneID->text() != "0" && !ParcelChargeID.empty(),
                       "no carnet ID or parcel lines");
       }},
      {"Button10",
       {},
       {},
       [](TForm1& F) {
         return Expect(Log(F).find("\"carnet_id\"") != std::string::npos, "no carnet in the log");
       }},
      {"Button11",
       {CarnetPayer},
       [&](TForm1& F) { F.edCarneChargeID->setText(QString::fromStdString(ParcelChargeID)); }},
      {"Button15", {"OK!"}, [](TForm1& F) { F.edParcel->setText("1"); }},
      {"Button18", {"OK!"}},
      {"Button16", {"Parcel canceled!"}},
      {"Button13", {"OK!"}},
      {"Button17", {"OK!"}},
      {"btn1", {"OK!"}},
      {"Button5", {"Carne canceled!"}},
      {"Button2",
       {"Concluído!"},
       {},
       [](TForm1& F) { return Expect(!Log(F).empty(), "no notification lines"); }},
  };

  // Lets queued work, such as the window's show-time handler, run before the first step, so
  // nothing it shows is recorded against step 1.
  QCoreApplication::processEvents();
  int Failed = 0;
  int Number = 0;
  for (const TStep& Step : Steps) {
    ++Number;
    // A missing button fails the step without running its Before hook.
    auto* Button = AForm.findChild<QPushButton*>(QString::fromLatin1(Step.Button));
    if (!Button) {
      AOut << "step " << Number << ": no button " << Step.Button << " -- FAILED" << std::endl;
      ++Failed;
      continue;
    }
    if (Step.Before) Step.Before(AForm);
    AOut << "step " << Number << ": " << Button->text().toStdString() << " (" << Step.Button << ")"
         << std::endl;
    const std::string LogBefore = Log(AForm);
    // After this, Records holds only the boxes that this click shows.
    ADialogs.Clear();
    Button->click();
    QCoreApplication::processEvents();

    std::string Problem;
    const auto& Boxes = ADialogs.Records;
    // Each recorded box must be a message whose text starts with the expected prefix at the same
    // index (rfind at position 0 tests the start). A box past the end of the expected list fails,
    // and the first problem stops the scan.
    for (std::size_t I = 0; I < Boxes.size() && Problem.empty(); ++I) {
      if (Boxes[I].Kind != TDialogKind::Message)
        Problem = "unexpected box: " + Boxes[I].Text;
      else if (I >= Step.Boxes.size() || Boxes[I].Text.rfind(Step.Boxes[I], 0) != 0)
        Problem = "unexpected message: " + Boxes[I].Text;
    }
    // Fewer boxes than expected names the first missing one: one box recorded against two expected
    // reports Step.Boxes[1].
    if (Problem.empty() && Boxes.size() < Step.Boxes.size())
      Problem = "missing message: " + Step.Boxes[Boxes.size()];
    if (Problem.empty() && Step.Check) Problem = Step.Check(AForm);
    // The log is printed whenever it changed, whether the step failed or not.
    if (const std::string LogNow = Log(AForm); LogNow != LogBefore)
      AOut << "  log: " << Abbreviated(LogNow) << std::endl;
    if (Problem.empty()) {
      AOut << "  ok" << std::endl;
    } else {
      AOut << "  FAILED: " << Problem << std::endl;
      ++Failed;
    }
  }
  // Twenty steps with two failed print "tour FAILED: 18 of 20 steps ok".
  AOut << (Failed ? "tour FAILED: " : "tour passed: ") << Steps.size() - Failed << " of "
       << Steps.size() << " steps ok" << std::endl;
  return Failed;
}

}  // namespace PagvelaDemo
