// Settings of the demo program: its own sample values and the library's hosts
// and CA file, read from an INI file at start.
#pragma once

#include <string>

namespace PagvelaDemo {

struct TDemoSettings {
  // [demo]
  std::string TestClientID = "Client_Id_4e4327e045ceb277ed5f62db8c46c399c309e0bf";
  std::string TestClientSecret = "Client_Secret_5c7e2c0b1b8a1f3d9e4a6b2c8d0f1e3a5b7c9d2e";
  std::string DefaultNotificationToken = "8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f";
  // Reserved names that never resolve: notifications and e-mails of the demo
  // go nowhere unless a settings file says otherwise.
  std::string DemoNotificationURL = "https://notificacoes.pagvela-demo.example/pagvela";
  std::string DemoMetadataNotificationURL =
      "https://notificacoes.pagvela-demo.example/pagvela/metadata";
  std::string DemoResendEmail = "cliente@pagvela-demo.example";
  // [library]; empty leaves the library's own value.
  std::string SandboxHost;
  std::string ProductionHost;
  std::string CAFile;
  // The longest a request may take, whole seconds; 0: no limit. The window
  // waits for every answer, so it is kept well under the library's default.
  long RequestTimeoutSeconds = 30;
};

// Reads AFileName over the built-in values; keys absent from the file, or left
// empty, keep them. Throws std::runtime_error when the file cannot be read or is
// malformed.
TDemoSettings LoadDemoSettings(const std::string& AFileName);

// The file used without --config: pagvela-demo.ini next to the program, when
// it exists; otherwise empty (built-in values).
std::string DefaultSettingsFile();

// Hands the [library] values to the library's settings.
void ApplyLibrarySettings(const TDemoSettings& ASettings);

}  // namespace PagvelaDemo
