/*
 * Loads the demo's INI settings into a TDemoSettings and copies the library part into PVRequest's
 * global settings. LoadDemoSettings checks that the file exists and parses, reads each key with
 * Read or ReadSeconds, and resolves a relative CA path. ApplyLibrarySettings then copies the
 * result into PVRequest. DefaultSettingsFile looks for pagvela-demo.ini beside the executable.
 */
#include "DemoSettings.h"

#include <pagvela/PVRequest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <stdexcept>

namespace PagvelaDemo {

namespace {

// A key missing from the file leaves AValue as it was, so the TDemoSettings defaults survive.
void Read(const QSettings& AIni, const char* AKey, std::string& AValue) {
  const QVariant Value = AIni.value(QString::fromLatin1(AKey));
  if (!Value.isValid()) return;
  // The INI reader splits an unquoted value at its commas; a URL may hold some.
  if (Value.typeId() == QMetaType::QStringList)
    AValue = Value.toStringList().join(QLatin1Char(',')).toStdString();
  else
    AValue = Value.toString().toStdString();
}

void ReadSeconds(const QSettings& AIni, const char* AKey, const std::string& AFileName,
                 long& AValue) {
  std::string Text;
  Read(AIni, AKey, Text);
  // An absent or empty key keeps the default. Otherwise surrounding blanks are dropped, so " 30 "
  // gives 30. Text that is not a whole number, and any negative value such as "-5", throws.
  if (Text.empty()) return;
  bool Ok = false;
  const long Value = QString::fromStdString(Text).trimmed().toLong(&Ok);
  if (!Ok || Value < 0)
    throw std::runtime_error("malformed settings file " + AFileName + ": " + AKey +
                             " must be a whole number of seconds, 0 for no limit");
  AValue = Value;
}

}  // namespace

TDemoSettings LoadDemoSettings(const std::string& AFileName) {
  TDemoSettings Result;
  const QString FileName = QString::fromStdString(AFileName);
  const QFileInfo Info(FileName);
  // QSettings reads a missing file as an empty one; a named file must be there.
  if (!Info.isFile() || !Info.isReadable())
    throw std::runtime_error("cannot read the settings file " + AFileName);
  const QSettings Ini(FileName, QSettings::IniFormat);
  // Catches a file whose INI syntax does not parse. Keys absent from a readable file are not
  // errors.
  if (Ini.status() != QSettings::NoError)
    throw std::runtime_error("malformed settings file " + AFileName);
  Read(Ini, "demo/TestClientID", Result.TestClientID);
  Read(Ini, "demo/TestClientSecret", Result.TestClientSecret);
  Read(Ini, "demo/DefaultNotificationToken", Result.DefaultNotificationToken);
  Read(Ini, "demo/DemoNotificationURL", Result.DemoNotificationURL);
  Read(Ini, "demo/DemoMetadataNotificationURL", Result.DemoMetadataNotificationURL);
  Read(Ini, "demo/DemoResendEmail", Result.DemoResendEmail);
  Read(Ini, "library/SandboxHost", Result.SandboxHost);
  Read(Ini, "library/ProductionHost", Result.ProductionHost);
  Read(Ini, "library/CAFile", Result.CAFile);
  ReadSeconds(Ini, "library/RequestTimeoutSeconds", AFileName, Result.RequestTimeoutSeconds);
  // For example, CAFile "certs/ca.pem" in a file under /opt/demo becomes /opt/demo/certs/ca.pem.
  if (!Result.CAFile.empty()) {
    // A relative CA path is taken from the settings file's folder.
    const QString CA = QString::fromStdString(Result.CAFile);
    if (QFileInfo(CA).isRelative())
      Result.CAFile = QDir(Info.absolutePath()).filePath(CA).toStdString();
  }
  return Result;
}

std::string DefaultSettingsFile() {
  const QString Candidate =
      QDir(QCoreApplication::applicationDirPath()).filePath("pagvela-demo.ini");
  // Returns an empty string when there is no such file.
  return QFileInfo(Candidate).isFile() ? Candidate.toStdString() : std::string();
}

void ApplyLibrarySettings(const TDemoSettings& ASettings) {
  // Empty hosts and an empty CA path leave the library's current values untouched. The timeout is
  // always assigned, because 0 is a meaningful value (no limit).
  if (!ASettings.SandboxHost.empty()) PVRequest::PVSandboxHost = ASettings.SandboxHost;
  if (!ASettings.ProductionHost.empty()) PVRequest::PVProductionHost = ASettings.ProductionHost;
  if (!ASettings.CAFile.empty()) PVRequest::PVCAFile = ASettings.CAFile;
  PVRequest::PVRequestTimeoutSeconds = ASettings.RequestTimeoutSeconds;
}

}  // namespace PagvelaDemo
