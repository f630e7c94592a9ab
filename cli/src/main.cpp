// pagvela: every operation of the Pagvela API from a terminal, and a listener
// for the provider's callbacks.

#include <pagvela/PVClient.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "Commands.h"
#include "Diagnostics.h"
#include "Listen.h"
#include "SandboxControl.h"
#include "Settings.h"
#include "ValueParsing.h"

using namespace PagvelaCli;

namespace {

// Exit codes.
constexpr int Done = 0, Refused = 1, Usage = 2, Transport = 3, AuthRefused = 4;

// Options every command shares, filled while parsing and read after it. Connection goes to
// ResolveOptions and to the listener's timeout; Json and Quiet choose the output mode, and Verbose
// turns on the request logger.
struct TCommon {
  TConnectionFlags Connection;
  bool Json = false;
  bool Quiet = false;
  bool Verbose = false;
};

// The connection and output options belong to the program itself; every
// subcommand hands what it does not know up to the program (fallthrough), so
// they stand anywhere on the line and are listed once, in pagvela --help.
void AddCommonOptions(CLI::App& AApp, TCommon& A) {
  const char* Group = "Connection (anywhere on the line)";
  AApp.add_option("--config", A.Connection.ConfigFile,
                  "Config file (key = value); default $XDG_CONFIG_HOME/pagvela/config or "
                  "~/.config/pagvela/config; one holding client_secret must be chmod 600")
      ->group(Group);
  AApp.add_option("--client-id", A.Connection.ClientID, "Client ID (else PAGVELA_CLIENT_ID)")
      ->group(Group);
  AApp.add_option("--client-secret", A.Connection.ClientSecret,
                  "Client secret (else PAGVELA_CLIENT_SECRET; visible to other users in the "
                  "process list, prefer the variable or the config file)")
      ->group(Group);
  AApp.add_flag("--sandbox", A.Connection.Sandbox, "Use the sandbox (the default)")->group(Group);
  AApp.add_flag("--production", A.Connection.Production, "Use production")->group(Group);
  AApp.add_option("--host", A.Connection.Host, "Host of the chosen environment, host or host:port")
      ->group(Group);
  AApp.add_option("--ca-file", A.Connection.CAFile,
                  "PEM bundle that verifies the server (default: the system's trust store)")
      ->group(Group);
  AApp.add_option("--proxy", A.Connection.Proxy,
                  "Proxy URL, or none for no proxy (default: https_proxy and no_proxy from the "
                  "environment; a password in the URL is visible in the process list)")
      ->group(Group);
  // The range starts above zero because 0 in TConnectionFlags means not given, and the listener's
  // action relies on that.
  AApp.add_option("--timeout", A.Connection.TimeoutSeconds,
                  "Seconds the whole command may take, retries and their waits included (listen: "
                  "each lookup and each forward)")
      ->check(CLI::Range(0.001, 86400.0))
      ->group(Group);

  const char* Output = "Output (anywhere on the line)";
  auto* Json = AApp.add_flag("--json", A.Json, "Print the API's answer as received")->group(Output);
  // With excludes, parsing refuses --quiet and --json together, rather than letting the mode order
  // in main quietly pick one.
  AApp.add_flag("--quiet,-q", A.Quiet, "Print only the ID")->group(Output)->excludes(Json);
  AApp.add_flag("--verbose,-v", A.Verbose,
                "Each request's method, path, status and time on stderr (never a secret)")
      ->group(Output);
}

const char* const AnywhereNote =
    "Connection and output options (--host, --ca-file, --proxy, --timeout, --sandbox,\n"
    "--production, --config, --client-id, --json, --quiet, --verbose) go anywhere on the line: "
    "see pagvela --help.\n";

// A command that runs; AOldName, when given, still reaches it (the help lists
// it after the name).
CLI::App* Leaf(CLI::App* AParent, const std::string& AName, const std::string& AAbout,
               const std::string& AExample, const char* AOldName = nullptr) {
  // The alias lets the old name reach the same command. The footer adds the example and the note
  // that the common options may stand anywhere on the line.
  CLI::App* Cmd = AParent->add_subcommand(AName, AAbout);
  if (AOldName) Cmd->alias(AOldName);
  Cmd->footer("\nExample:\n  " + AExample + "\n\n" + AnywhereNote);
  return Cmd;
}

// AEmail is false only for carnet create, which then takes no --email.
void AddPayer(CLI::App* ACmd, TPayerArgs& P, bool AEmail) {
  ACmd->add_option("--name", P.Name, "Payer's name");
  ACmd->add_option("--cpf", P.Cpf, "Payer's CPF (a person)");
  ACmd->add_option("--cnpj", P.Cnpj, "Payer's CNPJ (a company; needs --corporate-name)");
  ACmd->add_option("--corporate-name", P.CorporateName, "Company name, with --cnpj");
  if (AEmail) ACmd->add_option("--email", P.Email, "Payer's e-mail");
  ACmd->add_option("--phone", P.Phone, "Payer's phone, area code and number, digits");
}

void AddItems(CLI::App* ACmd, std::vector<std::string>& AItems) {
  // With allow_extra_args(false), each --item takes exactly one value, so a following word is not
  // swallowed as another item; repeating the flag appends to the list.
  ACmd->add_option("--item", AItems, "An item, name:quantity:price in reais with a point; repeat")
      ->allow_extra_args(false);
}

void AddInstructions(CLI::App* ACmd, std::vector<std::string>& ALines) {
  ACmd->add_option("--instruction", ALines, "A line printed on the billet; repeat, up to 4")
      ->allow_extra_args(false);
}

void AddMetadata(CLI::App* ACmd, std::string& ACustomId, std::string& ANotificationUrl) {
  ACmd->add_option("--custom-id", ACustomId, "Your own reference");
  ACmd->add_option("--notification-url", ANotificationUrl,
                   "Where the provider POSTs notifications");
}

// The commands a charge and a carnet share: one row each, texts for the
// charge and then the carnet.
struct TPairedDefinition {
  // One row serves both objects: About and Example are indexed 0 for the charge and 1 for the
  // carnet. Options, when not null, adds the command's own options to the shared TTargetArgs.
  TPairedCommand Command;
  const char* Name;
  const char* OldName;
  const char* About[2];
  const char* Example[2];
  void (*Options)(CLI::App*, TTargetArgs&);
};

// The loop in main builds each of these five rows twice, ten commands in all.
const TPairedDefinition PairedDefinitions[] = {
    {TPairedCommand::Get,
     "get",
     nullptr,
     {"Show a charge", "Show a carnet and its parcels"},
     {"pagvela charge get 1001", "pagvela carnet get 5"},
     nullptr},
    {TPairedCommand::Cancel,
     "cancel",
     nullptr,
     {"Cancel a charge", "Cancel a carnet"},
     {"pagvela charge cancel 1001", "pagvela carnet cancel 5"},
     nullptr},
    {TPairedCommand::Resend,
     "resend",
     nullptr,
     {"E-mail a charge's billet again", "E-mail a carnet again"},
     {"pagvela charge resend 1001 --email maria@example.com",
      "pagvela carnet resend 5 --email maria@example.com"},
     [](CLI::App* ACmd, TTargetArgs& T) {
       ACmd->add_option("--email", T.Email, "Address to send it to")->required();
     }},
    {TPairedCommand::AddHistory,
     "add-history",
     "history",
     {"Add a line to a charge's history", "Add a line to a carnet's history"},
     {"pagvela charge add-history 1001 --description \"Cliente avisado\"",
      "pagvela carnet add-history 5 --description \"Contrato assinado\""},
     [](CLI::App* ACmd, TTargetArgs& T) {
       ACmd->add_option("--description", T.Description, "The line to add")->required();
     }},
    {TPairedCommand::SetMetadata,
     "set-metadata",
     "metadata",
     {"Change a charge's custom ID or notification URL",
      "Change a carnet's custom ID or notification URL"},
     {"pagvela charge set-metadata 1001 --notification-url https://example.com/hook",
      "pagvela carnet set-metadata 5 --custom-id contrato-77"},
     [](CLI::App* ACmd, TTargetArgs& T) { AddMetadata(ACmd, T.CustomId, T.NotificationUrl); }},
};

// The faults the sandbox arms, one command each. The defining value of status
// and delay stands on the line (status 503, delay 3000); the other values are
// options, given only to the kinds that take them.
enum class TFaultValue { None, Status, DelayMs };
// Bit flags combined with | in the rows below; for example, Status | Body | RetryAfter is 7.
enum TFaultOptions : unsigned { NoOptions = 0, Status = 1, Body = 2, RetryAfter = 4, Interval = 8 };
struct TFaultDefinition {
  const char* Name;  // the command
  const char* Kind;  // the sandbox's name
  TFaultValue Value;
  unsigned Options;
  const char* About;
  const char* Example;
};

// Kind is the name sent to the sandbox and may differ from the command name: delay arms "hang".
// Value chooses the required positional, and Options chooses the extra flags.
const TFaultDefinition FaultDefinitions[] = {
    {"status", "status", TFaultValue::Status, Body | RetryAfter,
     "Answer the next requests at once with this status",
     "pagvela sandbox fault status 503 --path 'charge/*/pay' --count 2 --retry-after 5"},
    {"delay", "hang", TFaultValue::DelayMs, NoOptions,
     "Hold the next requests this many milliseconds, then answer them",
     "pagvela sandbox fault delay 3000 --path 'charge/**' --until-cleared"},
    {"trickle", "trickle", TFaultValue::None, Status | Body | RetryAfter | Interval,
     "Send the next answers one byte at a time",
     "pagvela sandbox fault trickle --path 'charge/*' --interval-ms 200"},
    {"drop-after-apply", "drop_after_apply", TFaultValue::None, NoOptions,
     "Serve the next requests, then close the connection before any answer byte (the charge "
     "is created, its answer lost)",
     "pagvela sandbox fault drop-after-apply --path charge"},
    {"close-mid-answer", "close_mid_answer", TFaultValue::None, Status | Body,
     "Send half of the next answers, then close the connection",
     "pagvela sandbox fault close-mid-answer --path 'carnet/*'"},
    {"corrupt-gzip", "corrupt_gzip", TFaultValue::None, Status,
     "Answer the next requests with a gzip body that does not inflate",
     "pagvela sandbox fault corrupt-gzip --path 'notification/*'"},
    {"redirect", "redirect", TFaultValue::None, NoOptions,
     "Answer the next requests with a redirect (301) to another path",
     "pagvela sandbox fault redirect --path 'charge/*'"},
};

CLI::App* AddFault(CLI::App* AParent, const TFaultDefinition& ARow, TFaultArgs& A) {
  CLI::App* Cmd = Leaf(AParent, ARow.Name, ARow.About, ARow.Example);
  // Set makes a callback that writes the parsed int into one optional field of A, so an option
  // that is not given leaves its field empty instead of holding a default number.
  const auto Set = [](std::optional<int>& AField) {
    return [&AField](const int& AValue) { AField = AValue; };
  };
  // The status fault takes the status as a positional. Trickle, close-mid-answer and corrupt-gzip
  // take it as --status, which writes the same field.
  if (ARow.Value == TFaultValue::Status)
    Cmd->add_option_function<int>("status", Set(A.Status), "The answer's HTTP status, 200-599")
        ->required();
  if (ARow.Value == TFaultValue::DelayMs)
    Cmd->add_option_function<int>("milliseconds", Set(A.DelayMs),
                                  "How long each request waits, up to 60000")
        ->required();
  Cmd->add_option("--path", A.Path,
                  "The requests it hits: the path after /v1/, * for one segment, a last ** for "
                  "whatever follows (default: every request, the authorization included)");
  auto* Count = Cmd->add_option_function<int>("--count", Set(A.Count),
                                              "How many matching requests it hits (default 1)");
  // --until-cleared excludes --count, so the two ways of bounding a fault cannot both be given.
  Cmd->add_flag("--until-cleared", A.UntilCleared,
                "Every matching request until pagvela sandbox fault clear")
      ->excludes(Count);
  if (ARow.Options & Status)
    Cmd->add_option_function<int>("--status", Set(A.Status), "The answer's HTTP status");
  if (ARow.Options & Body)
    Cmd->add_option_function<std::string>(
        "--body", [&A](const std::string& AText) { A.Body = AText; }, "The answer's body");
  if (ARow.Options & RetryAfter)
    Cmd->add_option_function<int>("--retry-after", Set(A.RetryAfter),
                                  "A Retry-After header, seconds");
  if (ARow.Options & Interval)
    Cmd->add_option_function<int>("--interval-ms", Set(A.IntervalMs),
                                  "Milliseconds between the answer's bytes");
  return Cmd;
}

// Every value that might be a secret is masked in what is printed, a
// mistyped command line's echo included.
void RegisterSecrets(int argc, char** argv) {
  // Secrets are registered before parsing, so they are known before any message about the command
  // line can be printed.
  if (const char* Env = std::getenv("PAGVELA_CLIENT_SECRET")) AddSecret(Env);
  const std::string Flag = "--client-secret";
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    // Both spellings are caught: "--client-secret X" registers the next word, and
    // "--client-secret=X" registers the text after the equals sign.
    if (Arg == Flag && I + 1 < argc) AddSecret(argv[I + 1]);
    if (Arg.rfind(Flag + "=", 0) == 0) AddSecret(Arg.substr(Flag.size() + 1));
  }
}

// Names the unknown options without their values, and only counts other
// stray words: a mistyped --client-secret must not print the secret.
std::string UnexpectedArguments(const std::vector<std::string>& AArgs) {
  std::string Options;
  size_t Values = 0;
  for (const auto& Arg : AArgs) {
    // A word of two or more characters that starts with '-' counts as an option and is named up to
    // its '='; a lone "-" and other words are only counted. For {"--clientsecret=s3", "foo",
    // "bar"} the text is "unknown option --clientsecret, and 2 unexpected arguments (not shown)".
    if (Arg.size() > 1 && Arg[0] == '-') {
      Options += (Options.empty() ? "" : ", ") + Arg.substr(0, Arg.find('='));
    } else {
      ++Values;
    }
  }
  std::string Text;
  if (!Options.empty()) Text = "unknown option " + Options;
  if (Values > 0)
    Text += (Text.empty() ? "" : ", and ") + std::to_string(Values) + " unexpected argument" +
            (Values > 1 ? "s" : "") + " (not shown)";
  return Text;
}

// Prints the message through Diagnose and returns the exit code, so each handler in main is a
// single return.
int Fail(int ACode, const std::string& AMessage) {
  Diagnose(AMessage);
  return ACode;
}

}  // namespace

int main(int argc, char** argv) {
  // This runs before anything else, so no printed text can come before the secrets are known.
  RegisterSecrets(argc, argv);

  CLI::App App{"pagvela: the Pagvela payment API from a terminal", "pagvela"};
  // The line must name exactly one top-level command; each group below also requires one command
  // of its own.
  App.require_subcommand(1);
  App.set_version_flag("--version", "pagvela 1.0");
  App.fallthrough();  // inherited by every subcommand added below
  App.footer(
      "\nCredentials: PAGVELA_CLIENT_ID and PAGVELA_CLIENT_SECRET, a config file, or flags.\n"
      "Exit codes: 0 done, 1 the API refused, 2 usage, 3 transport failure, 4 authorization "
      "refused.\n\nExample:\n  pagvela charge create --item \"Camiseta:2:15.90\"\n");

  TCommon Common;
  AddCommonOptions(App, Common);
  // Set by the callback of whichever command was parsed. For auth, AuthOnly stands in instead,
  // because auth needs options but no client.
  std::function<int(TContext&)> Action;
  bool AuthOnly = false;

  // One set of argument structs serves all commands. Only one command runs per invocation, so
  // commands bound to the same fields, such as Target's Id, Email and ExpireAt, do not collide.
  TChargeCreateArgs ChargeCreateArgs;
  TIssueBilletArgs BilletArgs;
  TCarnetCreateArgs CarnetCreateArgs;
  TTargetArgs Target;
  TListenArgs ListenArgs;
  TFaultArgs FaultArgs;

  const auto Runs = [&](CLI::App* ACmd, const std::function<void(TContext&)>& ARun) {
    // The callback runs during parsing and only stores the work; the work itself runs later with a
    // client. An action built this way ends in Done unless it throws, and the exception picks the
    // exit code in main's handlers.
    ACmd->callback([&Action, ARun] {
      Action = [ARun](TContext& C) {
        ARun(C);
        return Done;
      };
    });
  };

  // auth sets no Action; main calls RunAuth with the resolved options instead.
  Leaf(&App, "auth",
       "Check the credentials; print the environment and the token's lifetime (never the "
       "token)",
       "pagvela auth --sandbox")
      ->callback([&] { AuthOnly = true; });

  // charge
  auto* Charges = App.add_subcommand("charge", "Charges paid by billet")->require_subcommand(1);
  Charges->footer("\nExample:\n  pagvela charge get 1001\n");
  auto* Create = Leaf(Charges, "create", "Create a charge",
                      "pagvela charge create --item \"Camiseta:2:15.90\" --item \"Boné:1:39.00\" "
                      "--custom-id pedido-1001");
  AddItems(Create, ChargeCreateArgs.Items);
  AddMetadata(Create, ChargeCreateArgs.CustomId, ChargeCreateArgs.NotificationUrl);
  Runs(Create, [&](TContext& C) { ChargeCreate(C, ChargeCreateArgs); });

  auto* Issue = Leaf(Charges, "issue-billet",
                     "Issue a billet for a charge: the payer pays it later, at a bank or online",
                     "pagvela charge issue-billet 1001 --expire-at 2027-01-31 --name \"Maria da "
                     "Silva\" --cpf 52998224725",
                     "pay");
  Issue->add_option("id", BilletArgs.Id, "Charge ID")->required();
  Issue->add_option("--expire-at", BilletArgs.ExpireAt, "Due date, YYYY-MM-DD");
  AddPayer(Issue, BilletArgs.Payer, true);
  Issue->add_option("--message", BilletArgs.Message, "A message printed on the billet");
  AddInstructions(Issue, BilletArgs.Instructions);
  Issue->add_option("--request", BilletArgs.RequestFile,
                    "A whole payment request, JSON, instead of the billet options");
  Runs(Issue, [&](TContext& C) { ChargeIssueBillet(C, BilletArgs); });

  // carnet
  auto* Carnets = App.add_subcommand("carnet", "Carnets: parcels of billets for one payer")
                      ->require_subcommand(1);
  Carnets->footer("\nExample:\n  pagvela carnet get 5\n");
  auto* CarnetNew =
      Leaf(Carnets, "create", "Create a carnet",
           "pagvela carnet create --item \"Curso:1:300.00\" --repeats 3 --split-items "
           "--expire-at 2027-01-10 --name \"Maria da Silva\" --cpf 52998224725\n"
           "  (three parcels of R$ 100.00; without --split-items, three of R$ 300.00)");
  AddItems(CarnetNew, CarnetCreateArgs.Items);
  CarnetNew->add_option("--repeats", CarnetCreateArgs.Repeats, "Number of parcels, 1 to 12")
      ->required();
  CarnetNew->add_option("--expire-at", CarnetCreateArgs.ExpireAt, "First due date, YYYY-MM-DD")
      ->required();
  CarnetNew->add_flag("--split-items", CarnetCreateArgs.SplitItems,
                      "Divide the items' total among the parcels. Without it EVERY parcel "
                      "charges ALL the items: an item of 2400.00 with --repeats 3 makes three "
                      "parcels of R$ 2,400.00, R$ 7,200.00 in all; with it, three of R$ 800.00");
  AddPayer(CarnetNew, CarnetCreateArgs.Payer, false);
  AddInstructions(CarnetNew, CarnetCreateArgs.Instructions);
  AddMetadata(CarnetNew, CarnetCreateArgs.CustomId, CarnetCreateArgs.NotificationUrl);
  Runs(CarnetNew, [&](TContext& C) { CarnetCreate(C, CarnetCreateArgs); });

  // The shared commands, for a charge and for a carnet.
  for (const TObject Object : {TObject::Charge, TObject::Carnet}) {
    // Index picks the charge or carnet text from each row, and the group the command joins.
    const int Index = Object == TObject::Charge ? 0 : 1;
    for (const TPairedDefinition& Row : PairedDefinitions) {
      auto* Cmd = Leaf(Index == 0 ? Charges : Carnets, Row.Name, Row.About[Index],
                       Row.Example[Index], Row.OldName);
      Cmd->add_option("id", Target.Id, Index == 0 ? "Charge ID" : "Carnet ID")->required();
      if (Row.Options) Row.Options(Cmd, Target);
      // Command and Object are copied into the lambda. Target is captured by reference because
      // parsing fills it before the action runs.
      const TPairedCommand Command = Row.Command;
      Runs(Cmd, [&Target, Command, Object](TContext& C) { RunPaired(C, Command, Object, Target); });
    }
  }

  auto* DueDate = Leaf(Charges, "set-due-date", "Move the due date of a charge's billet",
                       "pagvela charge set-due-date 1001 --expire-at 2027-02-28", "billet");
  DueDate->add_option("id", Target.Id, "Charge ID")->required();
  DueDate->add_option("--expire-at", Target.ExpireAt, "New due date, YYYY-MM-DD")->required();
  Runs(DueDate, [&](TContext& C) { ChargeSetDueDate(C, Target); });

  // parcel
  auto* Parcels = App.add_subcommand("parcel", "One parcel of a carnet")->require_subcommand(1);
  Parcels->footer("\nExample:\n  pagvela parcel cancel 5 2\n");
  // Builds a parcel command with the carnet and parcel positionals, and returns it so the caller
  // can chain a required option, as set-due-date does with --expire-at and resend with --email.
  const auto ParcelCmd = [&](const char* AName, const char* AAbout, const char* AExample,
                             void (*ARun)(TContext&, const TTargetArgs&),
                             const char* AOldName = nullptr) {
    auto* Cmd = Leaf(Parcels, AName, AAbout, AExample, AOldName);
    Cmd->add_option("carnet", Target.Id, "Carnet ID")->required();
    Cmd->add_option("parcel", Target.Parcel, "Parcel number, from 1")->required();
    Runs(Cmd, [&Target, ARun](TContext& C) { ARun(C, Target); });
    return Cmd;
  };
  ParcelCmd("set-due-date", "Move a parcel's due date",
            "pagvela parcel set-due-date 5 2 --expire-at 2027-03-10", ParcelSetDueDate, "update")
      ->add_option("--expire-at", Target.ExpireAt, "New due date, YYYY-MM-DD")
      ->required();
  ParcelCmd("cancel", "Cancel a parcel", "pagvela parcel cancel 5 2", ParcelCancel);
  ParcelCmd("resend", "E-mail a parcel's billet again",
            "pagvela parcel resend 5 2 --email maria@example.com", ParcelResend)
      ->add_option("--email", Target.Email, "Address to send it to")
      ->required();

  // notification
  auto* Notes = App.add_subcommand("notification", "Notification lookup")->require_subcommand(1);
  Notes->footer("\nExample:\n  pagvela notification get 8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f\n");
  auto* NGet = Leaf(Notes, "get", "Show the events behind a notification token",
                    "pagvela notification get 8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f");
  NGet->add_option("token", Target.Token, "The token the provider POSTed")->required();
  Runs(NGet, [&](TContext& C) { NotificationGet(C, Target); });

  // sandbox: its test controls, never sent to production
  auto* Controls =
      App.add_subcommand("sandbox", "The local sandbox's test controls (never sent to production)")
          ->require_subcommand(1);
  Controls->footer(
      "\nExample:\n  pagvela sandbox pay 1001\n  pagvela sandbox fault status 503 --path "
      "'charge/*/pay' --count 2\n");
  auto* Pay = Leaf(Controls, "pay",
                   "The payer pays a charge's billet (the sandbox's control; the charge must be "
                   "waiting)",
                   "pagvela sandbox pay 1001");
  Pay->add_option("charge", Target.Id, "Charge ID")->required();
  Runs(Pay, [&](TContext& C) { SandboxPay(C, Target); });
  auto* Faults = Controls
                     ->add_subcommand("fault",
                                      "Arm a fault for the next requests, or clear them all "
                                      "(the sandbox's control)")
                     ->require_subcommand(1);
  Faults->footer(
      "\nExample:\n  pagvela sandbox fault status 503 --path 'charge/*/pay' --count 2\n");
  for (const TFaultDefinition& Row : FaultDefinitions) {
    // Kind is copied per row and written into FaultArgs only when the chosen command runs, because
    // every fault command shares FaultArgs.
    const std::string Kind = Row.Kind;
    Runs(AddFault(Faults, Row, FaultArgs), [&FaultArgs, Kind](TContext& C) {
      FaultArgs.Kind = Kind;
      SandboxArmFault(C, FaultArgs);
    });
  }
  Runs(Leaf(Faults, "clear", "Disarm every fault", "pagvela sandbox fault clear"),
       [](TContext& C) { SandboxClearFaults(C); });

  // listen
  auto* Listener =
      Leaf(&App, "listen",
           "Receive the provider's callbacks on 127.0.0.1, print their events and "
           "forward them",
           "pagvela listen --port 8080 --forward-to http://127.0.0.1:3000/pagvela/hook\n"
           "  (then create charges with --notification-url http://127.0.0.1:8080/)");
  // Port 0 is allowed here, unlike the floor on --timeout, and asks for a free port.
  Listener->add_option("--port", ListenArgs.Port, "Port on 127.0.0.1; 0 picks a free one")
      ->required()
      ->check(CLI::Range(0, 65535));
  Listener->add_option("--forward-to", ListenArgs.ForwardTo,
                       "Also POST each callback, unchanged, to this URL (no redirects followed)");
  Listener->add_option("--cert", ListenArgs.Cert, "Serve HTTPS with this certificate (PEM)");
  Listener->add_option("--key", ListenArgs.Key, "The certificate's private key (PEM)");
  Listener->add_option("--max-events", ListenArgs.MaxEvents, "Stop after this many callbacks")
      ->check(CLI::NonNegativeNumber);
  Listener->callback([&] {
    // The listener returns its own exit code instead of Done. The common --timeout replaces the
    // listener's own only when given, since 0 means not given.
    Action = [&](TContext& C) {
      if (Common.Connection.TimeoutSeconds > 0)
        ListenArgs.TimeoutSeconds = Common.Connection.TimeoutSeconds;
      return Listen(C, ListenArgs);
    };
  });

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    // Exit code 0 marks --help or --version, which App.exit prints.
    if (E.get_exit_code() == 0) return App.exit(E);
    // For stray words the message is built from App.remaining(true) and names unknown options
    // only, so a misspelled secret flag does not echo its value.
    const std::string Message = dynamic_cast<const CLI::ExtrasError*>(&E)
                                    ? UnexpectedArguments(App.remaining(true))
                                    : std::string(E.what());
    Diagnose(Message);
    std::cerr << "Run with --help for more information." << std::endl;
    return Usage;
  }

  // --json comes before --quiet, and plain text is the fallback.
  const TOutputMode Mode = Common.Json    ? TOutputMode::Json
                           : Common.Quiet ? TOutputMode::Quiet
                                          : TOutputMode::Text;
  try {
    // ResolveOptions throws TUsageError for a missing credential, a bad config file or conflicting
    // flags, and the Usage handler below catches it.
    PVClient::TPVClientOptions Options = ResolveOptions(Common.Connection);
    if (Common.Verbose)
      Options.Logger = [](const PVClient::TPVRequestLog& AEntry) {
        Diagnose(RequestLogLine(AEntry));
      };
    if (AuthOnly) {
      RunAuth(Options, Mode, std::cout);
      return Done;
    }
    // The client is built only here, after the options are resolved, and lives until Action
    // returns.
    PVClient::TPVClient Client(Options);
    TContext Context{Client, Mode, std::cout, std::cerr};
    return Action(Context);
  } catch (const TUsageError& E) {
    return Fail(Usage, E.what());
  } catch (const PVLib::EPVAuthError& E) {
    return Fail(AuthRefused, std::string("authorization refused: ") + E.what());
  } catch (const PVLib::EPVTransportError& E) {
    return Fail(Transport, E.what());
  } catch (const PVLib::EPVApiError& E) {
    // The HTTP status goes into the message, as in "the API refused (HTTP 422): ...".
    return Fail(Refused,
                "the API refused (HTTP " + std::to_string(E.HttpStatus()) + "): " + E.what());
  } catch (const PVLib::EPVException& E) {
    return Fail(Refused, E.what());
  } catch (const std::exception& E) {
    return Fail(Refused, E.what());
  }
}
