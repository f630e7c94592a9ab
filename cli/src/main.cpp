// pagvela: every operation of the Pagvela API from a terminal, and a listener
// for the provider's callbacks.

#include <pagvela/PVClient.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>

#include "Commands.h"
#include "Listen.h"
#include "Settings.h"
#include "TerminalText.h"
#include "ValueParsing.h"

using namespace PagvelaCli;

namespace {

// Exit codes.
constexpr int Done = 0, Refused = 1, Usage = 2, Transport = 3, AuthRefused = 4;

struct TCommon {
  TConnectionFlags Connection;
  bool Json = false;
  bool Quiet = false;
};

void AddConnection(CLI::App* ACmd, TCommon& A) {
  const char* Group = "Connection";
  ACmd->add_option("--config", A.Connection.ConfigFile,
                   "Config file (key = value; must be chmod 600); default "
                   "$XDG_CONFIG_HOME/pagvela/config or ~/.config/pagvela/config")
      ->group(Group);
  ACmd->add_option("--client-id", A.Connection.ClientID, "Client ID (else PAGVELA_CLIENT_ID)")
      ->group(Group);
  ACmd->add_option("--client-secret", A.Connection.ClientSecret,
                   "Client secret (else PAGVELA_CLIENT_SECRET; visible to other users in the "
                   "process list, prefer the variable or the config file)")
      ->group(Group);
  ACmd->add_flag("--sandbox", A.Connection.Sandbox, "Use the sandbox (the default)")->group(Group);
  ACmd->add_flag("--production", A.Connection.Production, "Use production")->group(Group);
  ACmd->add_option("--host", A.Connection.Host, "Host of the chosen environment, host or host:port")
      ->group(Group);
  ACmd->add_option("--ca-file", A.Connection.CAFile,
                   "PEM bundle that verifies the server (default: the system's trust store)")
      ->group(Group);
  ACmd->add_option("--timeout", A.Connection.TimeoutSeconds, "Seconds one request may take")
      ->check(CLI::Range(0.001, 86400.0))
      ->group(Group);
}

void AddOutput(CLI::App* ACmd, TCommon& A) {
  auto* Json =
      ACmd->add_flag("--json", A.Json, "Print the API's answer as received")->group("Output");
  ACmd->add_flag("--quiet,-q", A.Quiet, "Print only the ID")->group("Output")->excludes(Json);
}

CLI::App* Leaf(CLI::App* AParent, const std::string& AName, const std::string& AAbout,
               const std::string& AExample, TCommon& A) {
  CLI::App* Cmd = AParent->add_subcommand(AName, AAbout);
  Cmd->footer("\nExample:\n  " + AExample + "\n");
  AddConnection(Cmd, A);
  AddOutput(Cmd, A);
  return Cmd;
}

void AddPayer(CLI::App* ACmd, TPayerArgs& P, bool AEmail) {
  ACmd->add_option("--name", P.Name, "Payer's name");
  ACmd->add_option("--cpf", P.Cpf, "Payer's CPF (a person)");
  ACmd->add_option("--cnpj", P.Cnpj, "Payer's CNPJ (a company; needs --corporate-name)");
  ACmd->add_option("--corporate-name", P.CorporateName, "Company name, with --cnpj");
  if (AEmail) ACmd->add_option("--email", P.Email, "Payer's e-mail");
  ACmd->add_option("--phone", P.Phone, "Payer's phone, area code and number, digits");
}

void AddItems(CLI::App* ACmd, std::vector<std::string>& AItems) {
  ACmd->add_option("--item", AItems, "An item, name:quantity:price in reais with a point; repeat")
      ->allow_extra_args(false);
}

void AddInstructions(CLI::App* ACmd, std::vector<std::string>& ALines) {
  ACmd->add_option("--instruction", ALines, "A line printed on the billet; repeat, up to 4")
      ->allow_extra_args(false);
}

// Every value that might be a secret is masked in what is printed, a
// mistyped command line's echo included.
void RegisterSecrets(int argc, char** argv) {
  if (const char* Env = std::getenv("PAGVELA_CLIENT_SECRET")) AddSecret(Env);
  const std::string Flag = "--client-secret";
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == Flag && I + 1 < argc) AddSecret(argv[I + 1]);
    if (Arg.rfind(Flag + "=", 0) == 0) AddSecret(Arg.substr(Flag.size() + 1));
  }
}

int Fail(int ACode, const std::string& AMessage) {
  std::cerr << "pagvela: " << Printable(Redact(AMessage)) << std::endl;
  return ACode;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterSecrets(argc, argv);

  CLI::App App{"pagvela: the Pagvela payment API from a terminal", "pagvela"};
  App.require_subcommand(1);
  App.set_version_flag("--version", "pagvela 1.0");
  App.footer(
      "\nCredentials: PAGVELA_CLIENT_ID and PAGVELA_CLIENT_SECRET, a config file, or flags.\n"
      "Exit codes: 0 done, 1 the API refused, 2 usage, 3 transport failure, 4 authorization "
      "refused.\n\nExample:\n  pagvela charge create --item \"Camiseta:2:15.90\"\n");

  TCommon Common;
  std::function<int(PVClient::TPVClient&, TOutputMode)> Action;
  bool AuthOnly = false;

  TChargeCreateArgs ChargeCreateArgs;
  TChargePayArgs PayArgs;
  TCarnetCreateArgs CarnetCreateArgs;
  TTargetArgs Target;
  TListenArgs ListenArgs;

  // auth
  {
    auto* Cmd = Leaf(&App, "auth",
                     "Check the credentials; print the environment and the token's "
                     "lifetime (never the token)",
                     "pagvela auth --sandbox", Common);
    Cmd->callback([&] { AuthOnly = true; });
  }

  // charge
  {
    auto* Group = App.add_subcommand("charge", "Charges paid by billet")->require_subcommand(1);
    Group->footer("\nExample:\n  pagvela charge get 1001\n");

    auto* Create = Leaf(Group, "create", "Create a charge",
                        "pagvela charge create --item \"Camiseta:2:15.90\" --item \"Boné:1:39.00\" "
                        "--custom-id pedido-1001",
                        Common);
    AddItems(Create, ChargeCreateArgs.Items);
    Create->add_option("--custom-id", ChargeCreateArgs.CustomId, "Your own reference");
    Create->add_option("--notification-url", ChargeCreateArgs.NotificationUrl,
                       "Where the provider POSTs notifications");
    Create->callback([&] {
      Action = [&](auto& Client, auto Mode) {
        TContext C{Client, Mode, std::cout};
        ChargeCreate(C, ChargeCreateArgs);
        return Done;
      };
    });

    auto* Pay = Leaf(Group, "pay", "Pay a charge by billet",
                     "pagvela charge pay 1001 --expire-at 2027-01-31 --name \"Maria da Silva\" "
                     "--cpf 52998224725",
                     Common);
    Pay->add_option("id", PayArgs.Id, "Charge ID")->required();
    Pay->add_option("--expire-at", PayArgs.ExpireAt, "Due date, YYYY-MM-DD");
    AddPayer(Pay, PayArgs.Payer, true);
    Pay->add_option("--message", PayArgs.Message, "A message printed on the billet");
    AddInstructions(Pay, PayArgs.Instructions);
    Pay->add_option("--request", PayArgs.RequestFile,
                    "A whole payment request, JSON, instead of the billet options");
    Pay->callback([&] {
      Action = [&](auto& Client, auto Mode) {
        TContext C{Client, Mode, std::cout};
        ChargePay(C, PayArgs);
        return Done;
      };
    });

    using TRun = void (*)(TContext&, const TTargetArgs&);
    const auto Simple = [&](CLI::App* AGroup, const char* AName, const char* AAbout,
                            const char* AExample, const char* AIdName, TRun ARun) {
      auto* Cmd = Leaf(AGroup, AName, AAbout, AExample, Common);
      Cmd->add_option("id", Target.Id, AIdName)->required();
      Cmd->callback([&, ARun] {
        Action = [&, ARun](auto& Client, auto Mode) {
          TContext C{Client, Mode, std::cout};
          ARun(C, Target);
          return Done;
        };
      });
      return Cmd;
    };

    Simple(Group, "get", "Show a charge", "pagvela charge get 1001", "Charge ID", ChargeGet);
    Simple(Group, "cancel", "Cancel a charge", "pagvela charge cancel 1001", "Charge ID",
           ChargeCancel);
    Simple(Group, "resend", "E-mail a charge's billet again",
           "pagvela charge resend 1001 --email maria@example.com", "Charge ID", ChargeResend)
        ->add_option("--email", Target.Email, "Address to send it to")
        ->required();
    Simple(Group, "history", "Add a line to a charge's history",
           "pagvela charge history 1001 --description \"Cliente avisado\"", "Charge ID",
           ChargeHistory)
        ->add_option("--description", Target.Description, "The line to add")
        ->required();
    auto* Meta = Simple(Group, "metadata", "Change a charge's custom ID or notification URL",
                        "pagvela charge metadata 1001 --notification-url https://example.com/hook",
                        "Charge ID", ChargeMetadata);
    Meta->add_option("--custom-id", Target.CustomId, "Your own reference");
    Meta->add_option("--notification-url", Target.NotificationUrl,
                     "Where the provider POSTs notifications");
    Simple(Group, "billet", "Move a charge's billet due date",
           "pagvela charge billet 1001 --expire-at 2027-02-28", "Charge ID", ChargeBillet)
        ->add_option("--expire-at", Target.ExpireAt, "New due date, YYYY-MM-DD")
        ->required();

    // carnet
    auto* Carnets = App.add_subcommand("carnet", "Carnets: parcels of billets for one payer")
                        ->require_subcommand(1);
    Carnets->footer("\nExample:\n  pagvela carnet get 5\n");
    auto* CCreate = Leaf(Carnets, "create", "Create a carnet",
                         "pagvela carnet create --item \"Curso:1:300.00\" --repeats 3 "
                         "--expire-at 2027-01-10 --name \"Maria da Silva\" --cpf 52998224725",
                         Common);
    AddItems(CCreate, CarnetCreateArgs.Items);
    CCreate->add_option("--repeats", CarnetCreateArgs.Repeats, "Number of parcels, 1 to 12")
        ->required();
    CCreate->add_option("--expire-at", CarnetCreateArgs.ExpireAt, "First due date, YYYY-MM-DD")
        ->required();
    CCreate->add_flag("--split-items", CarnetCreateArgs.SplitItems,
                      "Split the items among the parcels");
    AddPayer(CCreate, CarnetCreateArgs.Payer, false);
    AddInstructions(CCreate, CarnetCreateArgs.Instructions);
    CCreate->add_option("--custom-id", CarnetCreateArgs.CustomId, "Your own reference");
    CCreate->add_option("--notification-url", CarnetCreateArgs.NotificationUrl,
                        "Where the provider POSTs notifications");
    CCreate->callback([&] {
      Action = [&](auto& Client, auto Mode) {
        TContext C{Client, Mode, std::cout};
        CarnetCreate(C, CarnetCreateArgs);
        return Done;
      };
    });
    Simple(Carnets, "get", "Show a carnet and its parcels", "pagvela carnet get 5", "Carnet ID",
           CarnetGet);
    Simple(Carnets, "cancel", "Cancel a carnet", "pagvela carnet cancel 5", "Carnet ID",
           CarnetCancel);
    Simple(Carnets, "resend", "E-mail a carnet again",
           "pagvela carnet resend 5 --email maria@example.com", "Carnet ID", CarnetResend)
        ->add_option("--email", Target.Email, "Address to send it to")
        ->required();
    Simple(Carnets, "history", "Add a line to a carnet's history",
           "pagvela carnet history 5 --description \"Cliente avisado\"", "Carnet ID", CarnetHistory)
        ->add_option("--description", Target.Description, "The line to add")
        ->required();
    auto* CMeta =
        Simple(Carnets, "metadata", "Change a carnet's custom ID or notification URL",
               "pagvela carnet metadata 5 --custom-id contrato-77", "Carnet ID", CarnetMetadata);
    CMeta->add_option("--custom-id", Target.CustomId, "Your own reference");
    CMeta->add_option("--notification-url", Target.NotificationUrl,
                      "Where the provider POSTs notifications");

    // parcel
    auto* Parcels = App.add_subcommand("parcel", "One parcel of a carnet")->require_subcommand(1);
    Parcels->footer("\nExample:\n  pagvela parcel cancel 5 2\n");
    const auto ParcelCmd = [&](const char* AName, const char* AAbout, const char* AExample,
                               TRun ARun) {
      auto* Cmd = Simple(Parcels, AName, AAbout, AExample, "Carnet ID", ARun);
      Cmd->add_option("parcel", Target.Parcel, "Parcel number, from 1")->required();
      return Cmd;
    };
    ParcelCmd("update", "Move a parcel's due date",
              "pagvela parcel update 5 2 --expire-at 2027-03-10", ParcelUpdate)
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
                      "pagvela notification get 8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f", Common);
    NGet->add_option("token", Target.Token, "The token the provider POSTed")->required();
    NGet->callback([&] {
      Action = [&](auto& Client, auto Mode) {
        TContext C{Client, Mode, std::cout};
        NotificationGet(C, Target);
        return Done;
      };
    });
  }

  // listen
  {
    auto* Cmd = Leaf(&App, "listen",
                     "Receive the provider's callbacks on 127.0.0.1, print their events and "
                     "forward them",
                     "pagvela listen --port 8080 --forward-to http://127.0.0.1:3000/pagvela/hook\n"
                     "  (then create charges with --notification-url http://127.0.0.1:8080/)",
                     Common);
    Cmd->add_option("--port", ListenArgs.Port, "Port on 127.0.0.1; 0 picks a free one")
        ->required()
        ->check(CLI::Range(0, 65535));
    Cmd->add_option("--forward-to", ListenArgs.ForwardTo,
                    "Also POST each callback, unchanged, to this URL (no redirects followed)");
    Cmd->add_option("--cert", ListenArgs.Cert, "Serve HTTPS with this certificate (PEM)");
    Cmd->add_option("--key", ListenArgs.Key, "The certificate's private key (PEM)");
    Cmd->add_option("--max-events", ListenArgs.MaxEvents, "Stop after this many callbacks")
        ->check(CLI::NonNegativeNumber);
    Cmd->callback([&] {
      Action = [&](auto& Client, auto Mode) {
        TContext C{Client, Mode, std::cout};
        if (Common.Connection.TimeoutSeconds > 0)
          ListenArgs.TimeoutSeconds = Common.Connection.TimeoutSeconds;
        return Listen(C, ListenArgs);
      };
    });
  }

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    if (E.get_exit_code() == 0) return App.exit(E);
    std::cerr << "pagvela: " << Printable(Redact(E.what()))
              << "\nRun with --help for more information." << std::endl;
    return Usage;
  }

  const TOutputMode Mode = Common.Json    ? TOutputMode::Json
                           : Common.Quiet ? TOutputMode::Quiet
                                          : TOutputMode::Text;
  try {
    const PVClient::TPVClientOptions Options = ResolveOptions(Common.Connection);
    if (AuthOnly) {
      RunAuth(Options, Mode, std::cout);
      return Done;
    }
    PVClient::TPVClient Client(Options);
    return Action(Client, Mode);
  } catch (const TUsageError& E) {
    return Fail(Usage, E.what());
  } catch (const PVLib::EPVAuthError& E) {
    return Fail(AuthRefused, std::string("authorization refused: ") + E.what());
  } catch (const PVLib::EPVTransportError& E) {
    return Fail(Transport, E.what());
  } catch (const PVLib::EPVApiError& E) {
    return Fail(Refused,
                "the API refused (HTTP " + std::to_string(E.HttpStatus()) + "): " + E.what());
  } catch (const PVLib::EPVException& E) {
    return Fail(Refused, E.what());
  } catch (const std::exception& E) {
    return Fail(Refused, E.what());
  }
}
