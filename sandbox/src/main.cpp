// pagvela-sandbox: runs the local HTTPS stand-in for the Pagvela API until
// SIGINT or SIGTERM.

#include <pagvela_sandbox/Sandbox.h>

#include <malloc.h>
#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// The help text is written in pieces: this part stops right after the "client ID" label, so main
// writes the default client ID next, then the client secret label and value, then
// UsageAfterCredentials.
const char* const Usage = R"(Usage: pagvela-sandbox [options]

Serves a stand-in for the Pagvela API over HTTPS on 127.0.0.1 only, with an
in-memory store of charges, carnets and notifications, for tests of programs
that use the API. On start it prints, one per line on standard output:
  host 127.0.0.1:<port>
  ca <path of the CA certificate that signed the server certificate>
then serves until SIGINT or SIGTERM. Request and notification lines go to
standard error unless --quiet.

Options:
  --port N                 port to listen on; 0 picks any free port (default 0)
  --ca-out FILE            where to write the generated CA certificate (PEM);
                           default: ca.pem in a fresh temporary directory
  --cert FILE --key FILE   serve this certificate and key (PEM) instead of
                           generating a throw-away CA and certificate
  --ca FILE                with --cert: the CA to report on the "ca" line
  --client-id TEXT         client ID accepted by /v1/authorize
                           (default: the test client ID below)
  --client-secret TEXT     client secret accepted by /v1/authorize
                           (default: the test client secret below)
  --token-lifetime SECONDS lifetime of issued tokens (default 600)
  --seed N                 non-zero: deterministic ids and tokens (default 0)
  --no-demo-data           start empty: no seeded charges, carnet or notification
  --allow-past-due-dates   accept due dates before today
  --notification-ca FILE   CA bundle trusted when posting notifications to an
                           https receiver (default: the system store)
  --quiet                  no log lines on standard error
  --help, -h               this text

Test credentials accepted unless --client-id/--client-secret are given (public
values of this sandbox; they open nothing anywhere else):
  client ID      )";

// This part resumes right after the client secret value and stops mid-sentence before the seeded
// notification token, which main appends along with the closing line.
const char* const UsageAfterCredentials = R"(

A program's own integration tests: start it with --port 0 --ca-out FILE, read
the "host" line, point the client at that host in the sandbox environment with
FILE as its CA bundle (PVRequest::PVSandboxHost and PVRequest::PVCAFile with
this library), authorize with the test credentials, run the tests, then send
SIGTERM. Every start is a fresh store.

Every status change of a charge or carnet makes a notification token; when the
object's notification_url is a loopback http(s) address (127.0.0.1, localhost
or [::1]) the sandbox POSTs the form body notification=<token> to it. Other
addresses are never contacted.

Test controls (POST, with a bearer token from /v1/authorize like every /v1/
path; answered {"code":200,...}, or 400 with an error_description):
  POST /v1/_sandbox/charge/<id>/paid   the payer pays a waiting charge
  POST /v1/_sandbox/faults             arms a fault for the next requests;
                                       the body is one JSON object, e.g.
      {"kind":"status","path":"charge/*/pay","count":2,"status":503,
       "body":"{\"code\":503}","retry_after":5}
    kind (required) and what each takes besides path, count, until_cleared:
      status            status (200-599, default 500), body, retry_after
      hang              delay_ms (0-60000, default 5000), then the normal answer
      trickle           status (default 200), body, retry_after,
                        interval_ms (1-5000, default 500; whole answer <= 60 s)
      close_mid_answer  status, body: half the answer, then the connection ends
      drop_after_apply  the request is served, then the connection ends
                        before the first byte of the answer
      corrupt_gzip      status: a gzip body that does not inflate
      redirect          a 301 to another path
    path: relative to /v1/, compared segment by segment as sent; "*" is any
      one segment, a last "**" whatever follows (none included); default "**",
      every /v1/ path. The /v1/_sandbox/ paths themselves are never hit.
    count: 1-1000 (default 1), or "until_cleared":true. body: a text of at
      most 64 KiB (JSON goes in as text); retry_after: seconds, 0-86400.
      At most 64 faults are armed at once.
  POST /v1/_sandbox/faults/clear       disarms every fault

Seeded data: two charges (one waiting, one paid) and a carnet of three parcels;
the notification token )";

// Returns AText as a long only when std::stol consumes every character and the value lies in
// AMin..AMax. For example, "12abc" stops at Used 2 of 5 and is refused. A value beyond long makes
// stol throw out_of_range, which is caught here, so every failure leaves through the single
// invalid_argument below.
long ParseNumber(const std::string& AOption, const std::string& AText, long AMin, long AMax) {
  try {
    size_t Used = 0;
    // Used receives the count of characters stol consumed. It is compared with the full size so
    // that trailing text is rejected.
    const long V = std::stol(AText, &Used);
    if (Used == AText.size() && V >= AMin && V <= AMax) return V;
  } catch (const std::exception&) {
  }
  // For example, --port 70000 gives "--port: not a number in 0..65535: 70000", and main prints it
  // with the program prefix and exits 2.
  throw std::invalid_argument(AOption + ": not a number in " + std::to_string(AMin) + ".." +
                              std::to_string(AMax) + ": " + AText);
}

}  // namespace

// Exit codes: 2 for a bad command line or an unreadable --ca file, 1 when the sandbox fails to
// start, and 0 after SIGINT or SIGTERM has stopped it. The "host" and "ca" lines are printed only
// once Start has succeeded.
int main(int argc, char** argv) {
  PagvelaSandbox::TOptions Options;
  // Set explicitly because this program logs to standard error by default; only --quiet turns the
  // log lines off.
  Options.Quiet = false;
  std::string CaIn;
  try {
    for (int I = 1; I < argc; ++I) {
      const std::string Arg = argv[I];
      // Consumes the argument after the option by advancing I, so the loop does not read that
      // value as an option. It throws when the option is the last word on the line.
      auto Value = [&]() -> std::string {
        if (I + 1 >= argc) throw std::invalid_argument(Arg + " needs a value");
        return argv[++I];
      };
      if (Arg == "--help" || Arg == "-h") {
        // The help text is assembled around the credential and token constants so that it always
        // shows the values the sandbox actually accepts.
        std::cout << Usage << PagvelaSandbox::DefaultClientID << "\n  client secret  "
                  << PagvelaSandbox::DefaultClientSecret << UsageAfterCredentials
                  << PagvelaSandbox::DefaultNotificationToken
                  << "\nlists events of all three types over them.\n";
        return 0;
      } else if (Arg == "--port") {
        // Port 0 passes through unchanged; the usage text says it picks any free port, which is
        // why the printed "host" line is the way to learn the port.
        Options.Port = static_cast<int>(ParseNumber(Arg, Value(), 0, 65535));
      } else if (Arg == "--ca-out") {
        Options.CAOutFile = Value();
      } else if (Arg == "--cert") {
        Options.CertFile = Value();
      } else if (Arg == "--key") {
        Options.KeyFile = Value();
      } else if (Arg == "--ca") {
        CaIn = Value();
      } else if (Arg == "--client-id") {
        Options.ClientID = Value();
      } else if (Arg == "--client-secret") {
        Options.ClientSecret = Value();
      } else if (Arg == "--token-lifetime") {
        // The upper bound is 86400 × 365 = 31,536,000 seconds, one year, which fits in an int
        // after the cast.
        Options.TokenLifetimeSeconds =
            static_cast<int>(ParseNumber(Arg, Value(), 0, 86400LL * 365));
      } else if (Arg == "--seed") {
        // The bound keeps the seed within 0..2147483647. Zero is accepted and, per the usage text,
        // gives ids and tokens that are not deterministic.
        Options.Seed = static_cast<uint64_t>(ParseNumber(Arg, Value(), 0, 0x7fffffffL));
      } else if (Arg == "--no-demo-data") {
        Options.SeedDemoData = false;
      } else if (Arg == "--allow-past-due-dates") {
        Options.AllowPastDueDates = true;
      } else if (Arg == "--notification-ca") {
        Options.NotificationCAFile = Value();
      } else if (Arg == "--quiet") {
        Options.Quiet = true;
      } else {
        // Any word not matched above, including a stray positional argument, ends parsing with
        // exit 2.
        throw std::invalid_argument("unknown option " + Arg + " (see --help)");
      }
    }
    // The --ca file is read only after every option is parsed, so it does not matter where --ca
    // stands on the line. Its whole content goes to IssuerPem as it is.
    if (!CaIn.empty()) {
      std::ifstream In(CaIn);
      if (!In) throw std::invalid_argument("cannot read " + CaIn);
      // Copies every byte of the file up to end of file, with no PEM check here.
      Options.IssuerPem.assign(std::istreambuf_iterator<char>(In), {});
    }
  } catch (const std::exception& E) {
    // Errors raised while parsing or reading the --ca file end the program here, before any signal
    // mask is changed or any thread starts.
    std::cerr << "pagvela-sandbox: " << E.what() << "\n";
    return 2;
  }

  // Request bodies of up to 1 MiB pass through every worker thread. Left to
  // itself glibc gives each thread an arena and keeps such blocks there once
  // freed; mapped and unmapped instead, and with two arenas, the program's
  // memory stays near what it holds.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);

  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t Signals;
  // The set holds exactly SIGINT and SIGTERM. Left unblocked, their default action would end the
  // process without Sandbox.Stop running.
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  // Construction happens after the mask is set, so any thread the sandbox starts inherits the
  // blocked set.
  PagvelaSandbox::TSandbox Sandbox(Options);
  try {
    // A failure to start, such as a port already in use or unreadable certificate files, exits
    // with 1. That keeps it apart from the command-line errors, which exit with 2.
    Sandbox.Start();
  } catch (const std::exception& E) {
    std::cerr << "pagvela-sandbox: " << E.what() << "\n";
    return 1;
  }
  // The "host" line ends with "\n" and the "ca" line with std::endl. The flush from endl pushes
  // both lines out before main blocks, so a parent reading the pipe sees them at once.
  std::cout << "host " << Sandbox.Host() << "\n";
  std::cout << "ca " << Sandbox.CAFile() << std::endl;

  int Received = 0;
  // Waits until one of the two blocked signals arrives; which one it was, held in Received, is not
  // used. Either signal leads to the same orderly Stop and exit 0.
  sigwait(&Signals, &Received);
  Sandbox.Stop();
  return 0;
}
