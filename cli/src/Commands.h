// The commands: each runs one of the library's operations through the client
// object and prints the answer in the chosen form.
#pragma once

#include <pagvela/PVClient.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace PagvelaCli {

enum class TOutputMode { Text, Json, Quiet };

struct TContext {
  PVClient::TPVClient& Client;
  TOutputMode Mode;
  std::ostream& Out;
  std::ostream& Err;  // warnings about what the command is about to do
};

// The payer of a billet or a carnet.
struct TPayerArgs {
  std::string Name, Cpf, Cnpj, CorporateName, Email, Phone;
};

struct TChargeCreateArgs {
  std::vector<std::string> Items;
  std::string CustomId, NotificationUrl;
};

struct TIssueBilletArgs {
  std::string Id, ExpireAt, Message, RequestFile;
  TPayerArgs Payer;
  std::vector<std::string> Instructions;
};

struct TCarnetCreateArgs {
  std::vector<std::string> Items;
  std::string ExpireAt, CustomId, NotificationUrl;
  int Repeats = 0;
  bool SplitItems = false;
  TPayerArgs Payer;
  std::vector<std::string> Instructions;
};

// The arguments of the commands that address one charge, carnet or parcel.
struct TTargetArgs {
  std::string Id, Parcel, Email, Description, ExpireAt, CustomId, NotificationUrl, Token;
};

// Reports the environment and the token's lifetime; never the token.
void RunAuth(const PVClient::TPVClientOptions& AOptions, TOutputMode AMode, std::ostream& AOut);

void ChargeCreate(TContext& C, const TChargeCreateArgs& A);
// Issues a billet for the charge: the payer pays it later.
void ChargeIssueBillet(TContext& C, const TIssueBilletArgs& A);
void ChargeSetDueDate(TContext& C, const TTargetArgs& A);

// Warns on C.Err when every parcel would charge all the items.
void CarnetCreate(TContext& C, const TCarnetCreateArgs& A);

// A charge and a carnet share these commands, with the same arguments.
enum class TObject { Charge, Carnet };
enum class TPairedCommand { Get, Cancel, Resend, AddHistory, SetMetadata };
void RunPaired(TContext& C, TPairedCommand ACommand, TObject AObject, const TTargetArgs& A);

void ParcelSetDueDate(TContext& C, const TTargetArgs& A);
void ParcelCancel(TContext& C, const TTargetArgs& A);
void ParcelResend(TContext& C, const TTargetArgs& A);

void NotificationGet(TContext& C, const TTargetArgs& A);
// The library's notification lookup: its answer as received.
std::string LookUpNotification(PVClient::TPVClient& AClient, const std::string& AToken);

// One event of a notification, with both identifiers (the library's record
// keeps only the charge's).
struct TEvent {
  int64_t Id = 0;
  std::string CreatedAt, Type, Status;
  int64_t ChargeId = 0, CarnetId = 0;
};
// The events of a notification lookup answer, in the answer's order.
// @throws PVLib::EPVException when the answer is no event list.
std::vector<TEvent> ReadEvents(const std::string& AAnswer);
// "2026-12-17 14:03:11  charge 1001  paid", printable.
std::string EventLine(const TEvent& AEvent);
// What a command that changes something prints once the API took it: --json
// the answer, --quiet AId, text ASentence.
void PrintOutcome(TContext& C, const std::string& AAnswer, int64_t AId,
                  const std::string& ASentence);
// The answer of a --json command, on a line of its own (see PrintableJson).
void PrintAnswer(std::ostream& AOut, const std::string& AAnswer);

}  // namespace PagvelaCli
