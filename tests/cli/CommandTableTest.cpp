// Every command of the program against the sandbox: exit code and the key parts
// of what it prints, in one table whose later rows use the IDs earlier rows
// created.

#include <sys/stat.h>

#include <regex>

#include "CliTestSupport.h"
#include "support/TestDates.h"

using namespace PagvelaCliTest;
using PagvelaTest::DaysFromToday;

namespace {

// One row of the command table: the arguments, the expected exit code, the texts stdout and stderr
// must contain, and an optional name under which stdout is kept for later rows.
struct TCase {
  // Capture defaults to empty, so most rows are written with four braced fields.
  TCase(std::vector<std::string> AArgs, int AExit, std::vector<std::string> AOut,
        std::vector<std::string> AErr, std::string ACapture = {})
      : Args(std::move(AArgs)),
        Exit(AExit),
        Out(std::move(AOut)),
        Err(std::move(AErr)),
        Capture(std::move(ACapture)) {}
  std::vector<std::string> Args;  // "{name}" is replaced by a captured value
  int Exit;
  std::vector<std::string> Out;  // each must appear in standard output
  std::vector<std::string> Err;  // each must appear in standard error
  // Later rows refer to the kept value as "{name}" in Args, Out or Err.
  std::string Capture;           // keeps standard output, trimmed, under this name
};

// Strips only trailing newlines and spaces; leading blanks stay. For example, "123\n" becomes
// "123".
std::string Trimmed(std::string AText) {
  while (!AText.empty() && (AText.back() == '\n' || AText.back() == ' ')) AText.pop_back();
  return AText;
}

// Replaces every "{Name}" with its captured value, for each entry in AValues. For example, with
// charge → "5", "charge get {charge}" becomes "charge get 5". A placeholder with no captured value
// is left as written.
std::string Expand(std::string AText, const std::map<std::string, std::string>& AValues) {
  for (const auto& [Name, Value] : AValues) {
    const std::string Key = "{" + Name + "}";
    for (size_t At = AText.find(Key); At != std::string::npos; At = AText.find(Key))
      AText.replace(At, Key.size(), Value);
  }
  return AText;
}

// Runs of blanks as one, so that a row is found whatever its column width.
std::string Squeezed(const std::string& AText) {
  // Collapses only runs of spaces; tabs and newlines are kept. "status   new" becomes "status
  // new", and since both the output and the expected text are squeezed, a row matches whatever
  // width its columns take.
  std::string Out;
  for (const char C : AText)
    if (C != ' ' || Out.empty() || Out.back() != ' ') Out += C;
  return Out;
}

// The "key  value" rows of a text answer start their values in one column.
bool RowsAligned(const std::string& AText) {
  // Column is taken from the first line that has a double space, and every later such line must
  // put its value at that same column. Empty lines, lines starting with a space (indented detail
  // rows) and lines without a double space are skipped. For example, in "charge   5\nstatus
  // new\n" both values start at column 9, so the result is true. A final line with no newline
  // after it is never examined.
  size_t Column = 0;
  size_t From = 0;
  for (size_t End; (End = AText.find('\n', From)) != std::string::npos; From = End + 1) {
    const std::string Line = AText.substr(From, End - From);
    const size_t Gap = Line.find("  ");
    if (Line.empty() || Line[0] == ' ' || Gap == std::string::npos) continue;
    const size_t Value = Line.find_first_not_of(' ', Gap);
    // Zero works as "not set yet" because Value is at least Gap + 2, which is always above zero.
    if (Column == 0) Column = Value;
    if (Value != Column) return false;
  }
  return true;
}

}  // namespace

// Rows run in order against the one sandbox of the suite. Values captured from earlier rows, such
// as the ids kept under "charge", "company" and "carnet", feed the rows after them.
TEST_F(CliTest, EveryCommandAgainstTheSandbox) {
  // Later is past Due, so the set-due-date rows visibly move the billet's date.
  const std::string Due = DaysFromToday(30), Later = DaysFromToday(60);
  // The file holds a whole payment request for a company payer. The request is written with mode
  // 0600.
  const std::string Request = WriteTempFile(
      "payment.json",
      R"({"payment":{"banking_billet":{"expire_at":")" + Due +
          R"(","customer":{"name":"Empresa Exemplo","juridical_person":{"cnpj":"11222333000181","corporate_name":"Empresa Exemplo Ltda"}}}}})",
      0600);
  // The sandbox's seeded notification token, which the usage text says lists events of all three
  // types.
  const std::string Seeded = PagvelaSandbox::DefaultNotificationToken;

  // Order matters: the row capturing "charge" must come before every "{charge}" row, cancel must
  // precede the "already canceled" refusal, and the refused CPF row targets the same charge with
  // the name "Maria". Parcel 3 is canceled once successfully and then refused. Exit 1 rows show
  // API refusals and exit 2 rows show usage errors caught before sending.
  const std::vector<TCase> Cases = {
      {{"auth"}, 0, {"environment  sandbox", "credentials  accepted", "valid for 600 s"}, {}},
      {{"auth", "--json"}, 0, {R"("environment":"sandbox")", R"("expires_in":600)"}, {}},
      {{"charge", "create", "--item", "Camiseta:2:15.90", "--item", "Boné Azul:1:39"},
       0,
       {"charge   ", "status   new", "total    R$ 70.80", "created  20"},
       {}},
      {{"charge", "create", "--item", "Camiseta:2:15.90", "--custom-id", "pedido-1", "--quiet"},
       0,
       {},
       {},
       "charge"},
      {{"charge", "create", "--item", "Caneca:3:10.05", "--json"},
       0,
       {R"("code":200)", R"("total":3015)", R"("status":"new")"},
       {}},
      {{"charge", "get", "{charge}"},
       0,
       {"status            new", "custom id         pedido-1", "total             R$ 31.80",
        "2 x  Camiseta  R$ 15.90  R$ 31.80", "history", "Cobrança criada"},
       {}},
      {{"charge", "get", "{charge}", "--json"}, 0, {R"("charge_id":{charge})", R"("items":[)"}, {}},
      {{"charge", "get", "{charge}", "--quiet"}, 0, {"{charge}\n"}, {}},
      {{"charge", "issue-billet", "{charge}", "--expire-at", Due, "--name", "Maria da Silva",
        "--cpf", "52998224725", "--email", "maria@example.com", "--phone", "11987654321",
        "--message", "Obrigado pela compra", "--instruction", "Não receber após o vencimento"},
       0,
       {"status    waiting", "due date  " + Due, "barcode   ", "link      https://127.0.0.1:"},
       {}},
      {{"charge", "set-due-date", "{charge}", "--expire-at", Later},
       0,
       {"Billet of charge {charge} now due " + Later},
       {}},
      {{"charge", "resend", "{charge}", "--email", "outra@example.com"},
       0,
       {"sent to outra@example.com"},
       {}},
      {{"charge", "add-history", "{charge}", "--description", "Cliente avisado por telefone"},
       0,
       {"Line added"},
       {}},
      {{"charge", "set-metadata", "{charge}", "--custom-id", "pedido-2"}, 0, {"updated"}, {}},
      {{"charge", "get", "{charge}"},
       0,
       {"status            waiting", "custom id         pedido-2",
        "payer             Maria da Silva (CPF 52998224725)", "due date          " + Later,
        "Cliente avisado por telefone"},
       {}},
      {{"charge", "cancel", "{charge}", "--quiet"}, 0, {"{charge}\n"}, {}},
      // Refusals: the API's own message on stderr.
      {{"charge", "cancel", "{charge}"},
       1,
       {},
       {"the API refused (HTTP 400)", "já está cancelada"}},
      {{"charge", "get", "987654"}, 1, {}, {"não encontrada"}},
      {{"charge", "issue-billet", "{charge}", "--expire-at", Due, "--name", "Maria", "--cpf",
        "12345678900"},
       1,
       {},
       {"CPF inválido"}},
      // A whole payment request from a file, for a company payer.
      {{"charge", "create", "--item", "Consultoria:1:1500.00", "-q"}, 0, {}, {}, "company"},
      {{"charge", "issue-billet", "{company}", "--request", Request, "--json"},
       0,
       {R"("status":"waiting")", R"("charge_id":{company})"},
       {}},
      {{"charge", "get", "{company}"}, 0, {"status            waiting", "R$ 1500.00"}, {}},
      // Carnets and their parcels.
      // Every parcel charges all the items unless they are split: said before
      // anything is sent.
      {{"carnet", "create", "--item", "Curso:1:300.00", "--repeats", "3", "--expire-at", Due,
        "--name", "Maria da Silva", "--cpf", "52998224725", "--custom-id", "contrato-7"},
       0,
       {"carnet  ", "status  active", "parcels", "charge ", "due " + Due, "R$ 300.00"},
       {"pagvela: each of the 3 parcels charges all items: R$ 300.00 each, R$ 900.00 in all\n"}},
      {{"carnet", "create", "--item", "Curso:1:300.00", "--repeats", "3", "--split-items",
        "--expire-at", Due, "--name", "Escola Exemplo", "--cnpj", "11222333000181",
        "--corporate-name", "Escola Exemplo Ltda", "--quiet"},
       0,
       {},
       {},
       "carnet"},
      {{"carnet", "get", "{carnet}"},
       0,
       {"carnet            {carnet}", "status            active", "parcels           3",
        "value             R$ 300.00", "parcels\n", "due " + Due},
       {}},
      {{"carnet", "get", "{carnet}", "--json"},
       0,
       {R"("carnet_id":{carnet})", R"("charges":[)"},
       {}},
      {{"carnet", "add-history", "{carnet}", "--description", "Contrato assinado"},
       0,
       {"Line added"},
       {}},
      {{"carnet", "set-metadata", "{carnet}", "--custom-id", "contrato-8"}, 0, {"updated"}, {}},
      {{"carnet", "resend", "{carnet}", "--email", "escola@example.com"},
       0,
       {"sent to escola@example.com"},
       {}},
      {{"parcel", "set-due-date", "{carnet}", "2", "--expire-at", Later},
       0,
       {"now due " + Later},
       {}},
      {{"parcel", "resend", "{carnet}", "2", "--email", "escola@example.com"}, 0, {"sent to"}, {}},
      {{"parcel", "cancel", "{carnet}", "3"}, 0, {"Parcel 3 of carnet {carnet} canceled."}, {}},
      {{"parcel", "cancel", "{carnet}", "3"}, 1, {}, {"the API refused"}},
      {{"parcel", "cancel", "{carnet}", "9"}, 1, {}, {"Parcela não encontrada"}},
      {{"carnet", "get", "{carnet}"},
       0,
       {"custom id         contrato-8", "Contrato assinado", "canceled", "due " + Later},
       {}},
      {{"carnet", "cancel", "{carnet}", "--quiet"}, 0, {"{carnet}\n"}, {}},
      // Notifications: the seeded token lists events of all three types.
      {{"notification", "get", Seeded}, 0, {"  charge ", "  carnet ", "carnet_charge "}, {}},
      {{"notification", "get", Seeded, "--json"},
       0,
       {R"("data":[)", R"("type":"carnet_charge")"},
       {}},
      {{"notification", "get", "no-such-token"}, 1, {}, {"the API refused"}},
      // Usage errors: exit 2 before anything is sent.
      {{"charge", "create", "--item", "Camiseta:2:15,90"}, 2, {}, {"with a point"}},
      {{"charge", "create", "--item", "Camiseta:0:15.90"}, 2, {}, {"quantity"}},
      {{"charge", "create", "--item", "Camiseta:1.5:15.90"}, 2, {}, {"quantity"}},
      {{"charge", "create", "--item", "Camiseta:2"}, 2, {}, {"name:quantity:price"}},
      {{"charge", "create", "--item", "Camiseta:2:1.999"}, 2, {}, {"two decimals"}},
      {{"charge", "create", "--item", "Camiseta:2:-3.00"}, 2, {}, {"price"}},
      {{"charge", "create", "--item", "Camiseta:2:0.00"}, 2, {}, {"above zero"}},
      {{"charge", "create", "--item", " :2:1.00"}, 2, {}, {"name is empty"}},
      {{"charge", "create"}, 2, {}, {"--item"}},
      {{"charge", "get", "12abc"}, 2, {}, {"not a positive whole number"}},
      {{"charge", "get", "0"}, 2, {}, {"not a positive whole number"}},
      // Where the library takes a 32-bit number.
      {{"carnet", "get", "2147483648"}, 2, {}, {"too large (at most 2147483647)"}},
      {{"parcel", "cancel", "5", "2147483648"}, 2, {}, {"too large"}},
      {{"charge", "set-due-date", "1", "--expire-at", "2027-02-30"}, 2, {}, {"YYYY-MM-DD"}},
      {{"charge", "issue-billet", "1", "--name", "Maria", "--cpf", "52998224725"},
       2,
       {},
       {"--expire-at"}},
      {{"charge", "issue-billet", "1", "--expire-at", Due, "--name", "Maria", "--cpf",
        "52998224725", "--cnpj", "11222333000181"},
       2,
       {},
       {"either --cpf or --cnpj"}},
      {{"charge", "issue-billet", "1", "--request", Request, "--name", "Maria"},
       2,
       {},
       {"--request"}},
      {{"charge", "set-metadata", "1"}, 2, {}, {"--custom-id"}},
      {{"carnet", "create", "--item", "Curso:1:300.00", "--repeats", "13", "--expire-at", Due,
        "--name", "Maria", "--cpf", "52998224725"},
       2,
       {},
       {"1 to 12"}},
      {{"charge", "get", "1", "--json", "--quiet"}, 2, {}, {"excludes"}},
      {{"charge", "frobnicate"}, 2, {}, {"help"}},
      {{}, 2, {}, {"subcommand"}},
  };

  // Maps capture names to the trimmed stdout of the row that set them.
  std::map<std::string, std::string> Captured;
  // The journal is shared by the whole suite, so the baseline is its current size rather than
  // zero. Each row is judged by growth since the previous row.
  size_t Journal = Sandbox().Journal().size();
  std::string Everything;
  for (const auto& Case : Cases) {
    std::vector<std::string> Args;
    // Placeholders are expanded per argument, so a captured value is never split into several
    // arguments.
    for (const auto& A : Case.Args) Args.push_back(Expand(A, Captured));
    const TResult R = Run(Args);
    const std::string Label = Joined(Args);
    EXPECT_EQ(R.Exit, Case.Exit) << Label << "\nstdout: " << R.Out << "\nstderr: " << R.Err;
    // Stdout is compared after squeezing spaces, while stderr is compared as is, so an expected
    // stderr text must match exactly, including its trailing newline.
    for (const auto& Part : Case.Out)
      EXPECT_NE(Squeezed(R.Out).find(Squeezed(Expand(Part, Captured))), std::string::npos)
          << Label << "\nmissing: " << Expand(Part, Captured) << "\nstdout: " << R.Out;
    for (const auto& Part : Case.Err)
      EXPECT_NE(R.Err.find(Expand(Part, Captured)), std::string::npos)
          << Label << "\nmissing: " << Part << "\nstderr: " << R.Err;
    // A successful row must leave stderr empty unless it lists expected stderr texts, like the
    // carnet warning. Its "key  value" rows must also be aligned.
    if (Case.Exit == 0) {
      if (Case.Err.empty()) {
        EXPECT_EQ(R.Err, "") << Label;
      }
      EXPECT_TRUE(RowsAligned(R.Out)) << Label << "\n" << R.Out;
    }
    // A usage error must be detected before any request: the journal may not have grown during
    // this row.
    if (Case.Exit == 2) {
      EXPECT_EQ(Sandbox().Journal().size(), Journal) << Label << " sent a request";
    }
    // Every failure, whether a usage error, a refusal or a transport error, must print nothing on
    // stdout.
    if (Case.Exit != 0) {
      EXPECT_EQ(R.Out, "") << Label;
    }
    // A captured value must be exactly a positive whole number, as the --quiet forms print the id
    // alone. This guards against a later "{name}" being filled with a whole table.
    if (!Case.Capture.empty()) {
      Captured[Case.Capture] = Trimmed(R.Out);
      EXPECT_TRUE(std::regex_match(Captured[Case.Capture], std::regex("[1-9][0-9]*"))) << R.Out;
    }
    // The baseline moves after every row, including rows that did send requests, so the exit-2
    // check only looks at its own row.
    Journal = Sandbox().Journal().size();
    // Collects all output of the table for the secret and token check below.
    Everything += R.Out + R.Err;
  }

  // Bodies as the library would send them: a person payer's carnet carries no
  // company and a company's no blank CPF; the billet's message goes along.
  int Carnets = 0, Payments = 0;
  // The journal covers every request the suite's sandbox has served. The counts below therefore
  // hold only if no other test has posted carnets or paid this charge before this test runs.
  for (const auto& Entry : Sandbox().Journal()) {
    if (Entry.Method != "POST") continue;
    if (Entry.Path == "/v1/carnet") {
      ++Carnets;
      // A carnet body is treated as a person payer's when it contains the test CPF digits. A
      // person's body may not carry juridical_person, and a company's body may not carry a "cpf"
      // key.
      const bool Person = Entry.Body.find("52998224725") != std::string::npos;
      EXPECT_EQ(Entry.Body.find(Person ? "juridical_person" : "\"cpf\""), std::string::npos)
          << Entry.Body;
    }
    // Only payments for the captured charge whose body carries "Maria da Silva" are counted. The
    // refused CPF row names just "Maria", and the --request payment goes to the "company" charge,
    // so neither is counted.
    if (Entry.Path == "/v1/charge/" + Captured["charge"] + "/pay" &&
        Entry.Body.find("Maria da Silva") != std::string::npos) {
      ++Payments;
      EXPECT_NE(Entry.Body.find(R"("message":"Obrigado pela compra")"), std::string::npos)
          << Entry.Body;
    }
  }
  // The table creates two carnets: one for a person payer and one with split items for a company.
  EXPECT_EQ(Carnets, 2);
  // Exactly one issue-billet carried the full name; that body must also include the billet message
  // given on the command line.
  EXPECT_EQ(Payments, 1);

  // Neither the secret nor any token the program was given appears anywhere.
  EXPECT_EQ(Everything.find(PagvelaSandbox::DefaultClientSecret), std::string::npos);
  // Counts each bearer header in the journal. substr(7) drops the seven characters of "Bearer ",
  // leaving the token itself, which must not appear in any output.
  size_t Tokens = 0;
  for (const auto& Entry : Sandbox().Journal()) {
    const std::string Authorization = Entry.Header("authorization");
    if (Authorization.rfind("Bearer ", 0) != 0) continue;
    ++Tokens;
    EXPECT_EQ(Everything.find(Authorization.substr(7)), std::string::npos);
  }
  // At least one token must have been seen, so the loop above cannot pass without checking
  // anything.
  EXPECT_GT(Tokens, 0u);
}

// Checks the program's exit codes: 3 when no answer comes at all, 4 when authorization is refused,
// and 2 for usage errors, with the secret kept out of the output in each case.
TEST_F(CliTest, TransportFailuresAndRefusedCredentials) {
  // Nothing listens on the port: no answer at all.
  TChildProcess Closed(PAGVELA_CLI_EXE,
                       {"charge", "get", "1", "--host", "127.0.0.1:1", "--timeout", "5"}, {Env()});
  const TResult Transport = Closed.Finish();
  EXPECT_EQ(Transport.Exit, 3) << Transport.Err;
  EXPECT_NE(Transport.Err.find("Couldn't connect"), std::string::npos) << Transport.Err;

  auto Wrong = Env();
  // The wrong secret has a distinctive tail, so the checks below can tell whether any part of it
  // was echoed.
  Wrong["PAGVELA_CLIENT_SECRET"] = "Client_Secret_not-the-right-one";
  // A plain command, an API command and the JSON form must all end in exit 4 with nothing on
  // stdout.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"auth"}, {"charge", "get", "1"}, {"auth", "--json"}}) {
    const TResult R = Run(Args, Wrong);
    EXPECT_EQ(R.Exit, 4) << Joined(Args) << "\n" << R.Err;
    EXPECT_NE(R.Err.find("authorization refused"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ((R.Out + R.Err).find("not-the-right-one"), std::string::npos) << R.Err;
  }

  // A flag overrides the environment, and a mistyped command line that echoes
  // its arguments still masks the secret.
  const TResult Flag = Run({"auth", "--client-secret", "Client_Secret_typed-on-the-line"});
  EXPECT_EQ(Flag.Exit, 4);
  // The extra positional words make this a usage error (exit 2). The secret appears twice on the
  // line, yet the error text must contain it in neither place.
  const TResult Echo = Run({"auth", "--client-secret", PagvelaSandbox::DefaultClientSecret, "stray",
                            PagvelaSandbox::DefaultClientSecret});
  EXPECT_EQ(Echo.Exit, 2);
  EXPECT_EQ(Echo.Err.find(PagvelaSandbox::DefaultClientSecret), std::string::npos) << Echo.Err;

  auto None = Env();
  // With the ID present but no secret anywhere, the program stops with exit 2 and names the
  // variable to set.
  None.erase("PAGVELA_CLIENT_SECRET");
  const TResult Missing = Run({"auth"}, None);
  EXPECT_EQ(Missing.Exit, 2);
  EXPECT_NE(Missing.Err.find("PAGVELA_CLIENT_SECRET"), std::string::npos) << Missing.Err;
}

// Each of these modes gives group or others read or write access to a file holding the secret, so
// the file is refused with a chmod hint. A 0600 file is accepted.
TEST_F(CliTest, ConfigFileMustBePrivate) {
  // The credentials are removed from the environment so they can only come from the config file.
  auto Bare = Env();
  Bare.erase("PAGVELA_CLIENT_ID");
  Bare.erase("PAGVELA_CLIENT_SECRET");
  const std::string Text = std::string("# test account\nclient_id = ") +
                           PagvelaSandbox::DefaultClientID +
                           "\nclient_secret = " + PagvelaSandbox::DefaultClientSecret + "\n";
  for (const int Mode : {0644, 0640, 0604, 0620, 0602}) {
    const std::string Path = WriteTempFile("config-open", Text, Mode);
    const TResult R = Run({"auth", "--config", Path}, Bare);
    // std::oct prints the mode in octal in a failure message, e.g. 644 rather than 420.
    EXPECT_EQ(R.Exit, 2) << std::oct << Mode;
    EXPECT_NE(R.Err.find("chmod 600 " + Path), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find(PagvelaSandbox::DefaultClientSecret), std::string::npos);
  }

  // Host and CA still come from Run's --host and --ca-file; only the credentials come from the
  // file.
  const std::string Private = WriteTempFile("config-private", Text, 0600);
  const TResult Ok = Run({"auth", "--config", Private}, Bare);
  EXPECT_EQ(Ok.Exit, 0) << Ok.Err;

  // The default place, found through XDG_CONFIG_HOME.
  std::filesystem::create_directories(TempDir() / "xdg" / "pagvela");
  WriteTempFile("xdg/pagvela/config", Text, 0600);
  auto Xdg = Bare;
  Xdg["XDG_CONFIG_HOME"] = (TempDir() / "xdg").string();
  // No --config is given: the file must be found at pagvela/config under XDG_CONFIG_HOME.
  EXPECT_EQ(Run({"auth"}, Xdg).Exit, 0);

  // The environment wins over the file.
  auto Both = Xdg;
  // A wrong secret in the environment next to the right one in the file yields exit 4, which shows
  // the environment was used.
  Both["PAGVELA_CLIENT_SECRET"] = "Client_Secret_from-the-environment";
  EXPECT_EQ(Run({"auth"}, Both).Exit, 4);

  const std::string Unknown = WriteTempFile("config-unknown", "client_secrett = x\n", 0600);
  const TResult Bad = Run({"auth", "--config", Unknown}, Bare);
  EXPECT_EQ(Bad.Exit, 2);
  EXPECT_NE(Bad.Err.find(":1: unknown key"), std::string::npos) << Bad.Err;
}

// Each command path followed by --help must exit 0 and show an example. The example starts with
// "pagvela" and, for a named command, its first word.
TEST_F(CliTest, EveryCommandHasHelpWithAnExample) {
  const std::vector<std::vector<std::string>> Commands = {{},
                                                          {"auth"},
                                                          {"listen"},
                                                          {"charge"},
                                                          {"carnet"},
                                                          {"parcel"},
                                                          {"notification"},
                                                          {"charge", "create"},
                                                          {"charge", "pay"},
                                                          {"charge", "get"},
                                                          {"charge", "cancel"},
                                                          {"charge", "resend"},
                                                          {"charge", "history"},
                                                          {"charge", "metadata"},
                                                          {"charge", "billet"},
                                                          {"carnet", "create"},
                                                          {"carnet", "get"},
                                                          {"carnet", "cancel"},
                                                          {"carnet", "resend"},
                                                          {"carnet", "history"},
                                                          {"carnet", "metadata"},
                                                          {"parcel", "update"},
                                                          {"charge", "issue-billet"},
                                                          {"charge", "set-due-date"},
                                                          {"charge", "add-history"},
                                                          {"charge", "set-metadata"},
                                                          {"carnet", "add-history"},
                                                          {"carnet", "set-metadata"},
                                                          {"parcel", "set-due-date"},
                                                          {"parcel", "cancel"},
                                                          {"parcel", "resend"},
                                                          {"notification", "get"},
                                                          {"sandbox"},
                                                          {"sandbox", "pay"},
                                                          {"sandbox", "fault"},
                                                          {"sandbox", "fault", "status"},
                                                          {"sandbox", "fault", "delay"},
                                                          {"sandbox", "fault", "trickle"},
                                                          {"sandbox", "fault", "drop-after-apply"},
                                                          {"sandbox", "fault", "close-mid-answer"},
                                                          {"sandbox", "fault", "corrupt-gzip"},
                                                          {"sandbox", "fault", "redirect"},
                                                          {"sandbox", "fault", "clear"}};
  for (auto Args : Commands) {
    Args.push_back("--help");
    const TResult R = TChildProcess(PAGVELA_CLI_EXE, Args, {Env()}).Finish();
    EXPECT_EQ(R.Exit, 0) << Joined(Args);
    // Args already includes --help, so every named command has a size above 1. {"charge","create"}
    // gives "Example:\n  pagvela charge", and the bare {} gives {"--help"} and so only "pagvela ".
    EXPECT_NE(R.Out.find("Example:\n  pagvela " + (Args.size() > 1 ? Args[0] : "")),
              std::string::npos)
        << Joined(Args) << "\n"
        << R.Out;
  }
}

// A status fault with 200 serves a canned answer for charge 77, so the test controls exact dates
// and amounts. Values are in centavos: 1005 shows as R$ 10.05 and 3015 as R$ 30.15.
TEST_F(CliTest, DatesAreShownLocalAndAmountsInReais) {
  // An answer with one zoned and one unzoned date-time: the first is moved to
  // the local zone (a POSIX zone three hours behind), the second is the API's
  // own wall clock and stays as written.
  PagvelaSandbox::TFault Answer(
      PagvelaSandbox::TFaultKind::Status, 200,
      R"({"code":200,"data":{"charge_id":77,"created_at":"2026-12-17T10:00:00Z","custom_id":"",)"
      R"("customer":null,"history":[{"created_at":"2026-12-17 10:05:00","message":"Cobrança criada"}],)"
      R"("items":[{"amount":3,"name":"Caneca","value":1005}],"notification_url":"","paid_value":0,)"
      R"("payment":null,"status":"new","total":3015}})");
  // The fault applies only to paths beginning "charge/77", so other requests are answered
  // normally.
  Answer.PathPrefix = "charge/77";
  Sandbox().InjectFault(Answer);
  auto Env = CliTest::Env();
  // Under this zone, 10:00:00Z is shown as 07:00:00, while the unzoned history time stays
  // 10:05:00.
  Env["TZ"] = "BRT3";
  const TResult R = Run({"charge", "get", "77"}, Env);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("created  2026-12-17 07:00:00\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("  2026-12-17 10:05:00  Cobrança criada\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("total    R$ 30.15\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("  3 x  Caneca  R$ 10.05  R$ 30.15\n"), std::string::npos) << R.Out;
  // The fault is cleared so it does not affect later tests. The EXPECTs above are not fatal, so
  // this line still runs when they fail.
  Sandbox().ClearFaults();
}

// The warning figures come from the items. For example, 2 × 15.90 + 39.00 = 70.80 per parcel, and
// 70.80 × 12 = 849.60 in all. With --split-items, 2400.00 over 3 parcels is 800.00, and a single
// parcel warns of nothing.
TEST_F(CliTest, ACarnetWithoutSplitItemsSaysWhatItWillCharge) {
  const std::string Due = DaysFromToday(30);
  // This local TCase shadows the table's TCase within this test only.
  struct TCase {
    std::vector<std::string> Items;
    std::string Repeats;
    bool Split;
    std::string Warning;  // empty: none
    std::string Parcel;   // each parcel's value as the answer shows it
  };
  const std::vector<TCase> Cases = {
      {{"Geladeira:1:2400.00"},
       "3",
       false,
       "pagvela: each of the 3 parcels charges all items: R$ 2,400.00 each, R$ 7,200.00 in all\n",
       "R$ 2400.00"},
      {{"Geladeira:1:2400.00"}, "3", true, "", "R$ 800.00"},
      {{"Camiseta:2:15.90", "Boné:1:39.00"},
       "12",
       false,
       "pagvela: each of the 12 parcels charges all items: R$ 70.80 each, R$ 849.60 in all\n",
       "R$ 70.80"},
      {{"Geladeira:1:2400.00"}, "1", false, "", "R$ 2400.00"},
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Args = {"carnet", "create", "--repeats", Case.Repeats, "--expire-at",
                                     Due,      "--name", "Maria",     "--cpf",      "52998224725"};
    for (const auto& Item : Case.Items) {
      Args.push_back("--item");
      Args.push_back(Item);
    }
    if (Case.Split) Args.push_back("--split-items");
    const TResult R = Run(Args);
    EXPECT_EQ(R.Exit, 0) << Joined(Args) << "\n" << R.Err;
    // Stderr must equal the warning exactly; an empty Warning therefore requires silent stderr.
    EXPECT_EQ(R.Err, Case.Warning) << Joined(Args);
    // The warning writes thousands separators ("R$ 2,400.00"), but the parcel row is expected
    // without them ("R$ 2400.00").
    EXPECT_NE(Squeezed(R.Out).find(" waiting due " + Due + " " + Case.Parcel + " "),
              std::string::npos)
        << Joined(Args) << "\n"
        << R.Out;
  }
}

// Config files refused for their kind, owner, mode or content, and files accepted. Rejected values
// must never be echoed.
TEST_F(CliTest, ConfigFilesThatAreRefusedAndAccepted) {
  auto Bare = Env();
  Bare.erase("PAGVELA_CLIENT_ID");
  Bare.erase("PAGVELA_CLIENT_SECRET");
  const std::string Id = std::string("client_id = ") + PagvelaSandbox::DefaultClientID + "\n";
  const std::string Secret =
      std::string("client_secret = ") + PagvelaSandbox::DefaultClientSecret + "\n";
  // Host and CA for the files that carry the whole connection.
  const std::string Where =
      "sandbox_host = " + Sandbox().Host() + "\nca_file = " + Sandbox().CAFile() + "\n";

  const std::string Fifo = (TempDir() / "config-fifo").string();
  // A FIFO with no writer: the program must refuse it as not a regular file rather than wait on
  // it.
  mkfifo(Fifo.c_str(), 0600);
  const std::string Directory = (TempDir() / "config-dir").string();
  std::filesystem::create_directories(Directory);
  const std::string Foreign = WriteTempFile("config-foreign", Id + Secret + Where, 0600);
  // chown to uid 65534 succeeds only with enough privilege. Otherwise that row gets an empty path
  // and is skipped.
  const bool CanChown = chown(Foreign.c_str(), 65534, 65534) == 0;

  struct TCase {
    std::string Path;
    bool Environment;  // the credentials come from the environment
    int Exit;
    std::string Said;  // on stderr
  };
  const std::vector<TCase> Cases = {
      // Not a regular file: refused at once, a FIFO with no writer included.
      {Fifo, true, 2, "is not a regular file"},
      {Directory, true, 2, "is not a regular file"},
      {"/dev/null", true, 2, "is not a regular file"},
      // Someone else's file decides where the credentials go.
      {CanChown ? Foreign : "", false, 2, "belongs to another user (uid 65534)"},
      // Values are never repeated, wherever they stand.
      {WriteTempFile("config-colon", "client_secret: Client_Secret_S3cr3tValue\n", 0600), true, 2,
       ":1: expected key = value"},
      {WriteTempFile("config-colon-equals", "client_secret: Client_Secret_S3cr3t=Value\n", 0600),
       true, 2, ":1: expected key = value"},
      {WriteTempFile("config-pasted", "Client_Secret_S3cr3tValue = x\n", 0600), true, 2,
       ":1: unknown key (known:"},
      {WriteTempFile("config-typo", Where + "client_secrett = Client_Secret_S3cr3tValue\n", 0600),
       true, 2, ":3: unknown key \"client_secrett\""},
      {WriteTempFile("config-environment", "environment = Client_Secret_S3cr3tValue\n", 0600), true,
       2, "environment must be sandbox or production"},
      // Only a file that holds the secret must be private; none may be writable
      // by others.
      {WriteTempFile("config-public", "# no secret here\n" + Where, 0644), true, 0, ""},
      {WriteTempFile("config-public-id", Id + Where, 0644), true, 0, ""},
      {WriteTempFile("config-secret", Id + Secret + Where, 0640), false, 2, "chmod 600 "},
      {WriteTempFile("config-writable", Where, 0664), true, 2, "writable by other users"},
      {WriteTempFile("config-writable-all", Where, 0646), true, 2, "chmod go-w "},
      {WriteTempFile("config-private", Id + Secret + Where, 0600), false, 0, ""},
  };
  // Unlike the table above, this loop runs the config files with no --host or --ca-file, so the
  // connection comes from the file when it is used.
  for (const auto& Case : Cases) {
    if (Case.Path.empty()) {
      // The skipped row is reported on stdout so that a run without privilege shows it did not
      // happen.
      std::cout << "not run: a file of another user needs root\n";
      continue;
    }
    TChildProcess Process(PAGVELA_CLI_EXE, {"auth", "--config", Case.Path},
                          {Case.Environment ? Env() : Bare});
    // The 10-second limit keeps a program that blocks on the FIFO from hanging the suite.
    const TResult R = Process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(R.Exit, Case.Exit) << Case.Path << "\n" << R.Err;
    EXPECT_NE(R.Err.find(Case.Said), std::string::npos) << Case.Path << "\n" << R.Err;
    // "S3cr3t" appears in every bad-line file. Finding it on stderr would mean a value from a
    // rejected line was repeated.
    EXPECT_EQ(R.Err.find("S3cr3t"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find(PagvelaSandbox::DefaultClientSecret), std::string::npos) << R.Err;
  }
}
