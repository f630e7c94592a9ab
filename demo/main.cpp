// PagvelaDemo: the window of the Pagvela client library's demonstration.
//   --config FILE      settings file (default: pagvela-demo.ini next to the program)
//   --tour             press every button in order, print each box, exit 0 when all passed
//   --screenshot FILE  save the window as PNG (after the tour, or right after showing it)

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "DemoDialogs.h"
#include "DemoSettings.h"
#include "DemoTour.h"
#include "Unit1.h"

namespace {

bool SaveScreenshot(TForm1& AForm, const QString& AFileName) {
  QCoreApplication::processEvents();
  if (AForm.grab().save(AFileName, "PNG")) return true;
  std::cerr << "cannot write " << AFileName.toStdString() << std::endl;
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Unattended runs need no display: without one they use the offscreen platform.
  bool Unattended = false;
  for (int I = 1; I < argc; ++I) {
    const std::string_view Arg = argv[I];
    Unattended |= Arg == "--tour" || Arg == "--screenshot" || Arg.starts_with("--screenshot=");
  }
  if (Unattended && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  QCommandLineParser Parser;
  Parser.setApplicationDescription("Demonstration of the Pagvela client library.");
  Parser.addHelpOption();
  const QCommandLineOption ConfigOption("config", "Read the settings from <file>.", "file");
  const QCommandLineOption TourOption(
      "tour", "Press every button in order, printing each message; exit non-zero on a failure.");
  const QCommandLineOption ScreenshotOption("screenshot", "Save the window as PNG to <file>.",
                                            "file");
  Parser.addOptions({ConfigOption, TourOption, ScreenshotOption});
  Parser.process(App);

  const std::string Title =
      PagvelaDemo::ProgramTitle(QCoreApplication::applicationFilePath().toStdString());
  PagvelaDemo::TDemoSettings Settings;
  try {
    const std::string File = Parser.isSet(ConfigOption) ? Parser.value(ConfigOption).toStdString()
                                                        : PagvelaDemo::DefaultSettingsFile();
    if (!File.empty()) Settings = PagvelaDemo::LoadDemoSettings(File);
  } catch (const std::exception& E) {
    std::cerr << E.what() << std::endl;
    if (!Parser.isSet(TourOption) && !Parser.isSet(ScreenshotOption))
      QMessageBox::critical(nullptr, QString::fromStdString(Title),
                            QString::fromStdString(E.what()));
    return 2;
  }
  PagvelaDemo::ApplyLibrarySettings(Settings);

  if (Parser.isSet(TourOption) || Parser.isSet(ScreenshotOption)) {
    // Unattended: every box is printed and acknowledged at once.
    PagvelaDemo::TRecordingDialogs Dialogs(std::cout);
    TForm1 Form(Dialogs, Settings);
    Form.show();
    QCoreApplication::processEvents();
    int Failed = 0;
    if (Parser.isSet(TourOption)) Failed = PagvelaDemo::RunTour(Form, Dialogs, std::cout);
    if (Parser.isSet(ScreenshotOption) && !SaveScreenshot(Form, Parser.value(ScreenshotOption)))
      return 2;
    return Failed ? 1 : 0;
  }

  PagvelaDemo::TQtDialogService Dialogs(Title);
  TForm1 Form(Dialogs, Settings);
  Dialogs.SetOwner(&Form);
  Form.show();
  const int Code = App.exec();
  if (PagvelaDemo::RequestAbandoned()) {
    // A call the closed window no longer waited for may still be running on
    // the library's and the runtime's static objects: none may be destroyed
    // under it, so only the output is flushed.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::quick_exit(Code);
  }
  return Code;
}
