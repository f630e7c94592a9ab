// Reading and writing a ~1 MB carnet lookup answer (2,000 parcels and 2,000
// history entries with accented texts) against RapidJSON's own DOM parse and
// Writer, and against nlohmann::json reading into the same records.
#include <benchmark/benchmark.h>
#include <pagvela/PVCarnet.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using PVCarnet::TPVCarneCharge;
using PVCarnet::TPVCarneDetail;
using PVCarnet::TPVCarneDetailData;
using PVCarnet::TPVCarneHistory;

// Builds the answer text on the first call and keeps it for the rest of the process, so every
// benchmark reads the same string and building it is never timed.
const std::string& Answer() {
  static const std::string Text = [] {
    std::string S = R"({"code":200,"data":{"carnet_id":74512,"charges":[)";
    for (int I = 0; I < 2000; ++I) {
      // A comma goes before every element but the first, which keeps the array valid JSON.
      if (I) S += ',';
      const std::string N = std::to_string(I + 1);
      // Months cycle through I % 12 + 1, with a "0" before the first nine: I = 0 gives
      // "2027-01-15" and I = 11 gives "2027-12-15". Parcels and URL suffixes use I + 1, so they
      // run from 1 to 2000, and charge_id runs from 900000 to 901999.
      S += R"({"barcode":"00190.00009 0)" + std::to_string(100000 + I) +
           R"(.678901 12345.678901 1 9245000000)" + N + R"(","charge_id":)" +
           std::to_string(900000 + I) + R"(,"expire_at":"2027-)" + (I % 12 < 9 ? "0" : "") +
           std::to_string(I % 12 + 1) + R"(-15","parcel":)" + N +
           R"(,"status":"waiting","url":"https://sandbox.pagvela.com.br/emissao/110276/A4XB-)" + N +
           R"(.pdf"})";
    }
    // Closes the charges array and writes the data fields that sort between charges and history.
    S +=
        R"(],"cover":"https://sandbox.pagvela.com.br/emissao/110276/capa.pdf","created_at":"2026-12-17 10:20:30","custom_id":"000001","history":[)";
    // Minutes cycle through I % 60 and get a zero below 10, so I = 5 and I = 65 both give
    // "10:05:00" and the timestamps repeat every 60 entries.
    for (int I = 0; I < 2000; ++I) {
      if (I) S += ',';
      S +=
          R"({"created_at":"2026-12-17 10:)" + std::string(I % 60 < 10 ? "0" : "") +
          std::to_string(I % 60) + R"(:00","message":"Parcela )" + std::to_string(I + 1) +
          R"( emitida para João da Conceição — São Paulo/SP, vencimento prorrogado após negociação"})";
    }
    // Closes the history array, the data object and the outer object. repeats matches the 2,000
    // charges.
    S +=
        R"(],"notification_url":"https://loja.example/notificacoes","repeats":2000,"split_items":false,"status":"active","value":3030400}})";
    return S;
  }();
  return Text;
}

// nlohmann into the same records, by hand, as a user of that library would.
void FromNlohmann(const nlohmann::json& J, TPVCarneCharge& C) {
  // value() returns the default when the key is absent. The default's type picks the conversion:
  // 0.0 reads numbers as double before they are assigned to the record's fields.
  C.barcode = J.value("barcode", "");
  C.charge_id = J.value("charge_id", 0.0);
  C.expire_at = J.value("expire_at", "");
  C.parcel = J.value("parcel", 0.0);
  C.status = J.value("status", "");
  C.url = J.value("url", "");
}

// Parses the whole text into an nlohmann tree first and then copies it into records. at() throws
// when "data", "charges" or "history" is missing, where value() would fall back to its default.
std::unique_ptr<TPVCarneDetail> ReadWithNlohmann(const std::string& AText) {
  const nlohmann::json J = nlohmann::json::parse(AText);
  auto R = std::make_unique<TPVCarneDetail>();
  R->code = J.value("code", 0.0);
  const nlohmann::json& D = J.at("data");
  auto& Data = *R->data;
  Data.carnet_id = D.value("carnet_id", 0.0);
  for (const auto& C : D.at("charges")) {
    auto Charge = std::make_unique<TPVCarneCharge>();
    FromNlohmann(C, *Charge);
    Data.charges.push_back(std::move(Charge));
  }
  Data.cover = D.value("cover", "");
  // created_at is converted from text to a date here and in each history entry, so this reader
  // does the same conversion work as a reader that fills the records.
  Data.created_at = PVLib::ISO8601ToDateTime(D.value("created_at", ""));
  Data.custom_id = D.value("custom_id", "");
  for (const auto& H : D.at("history")) {
    auto Entry = std::make_unique<TPVCarneHistory>();
    Entry->created_at = PVLib::ISO8601ToDateTime(H.value("created_at", ""));
    Entry->message = H.value("message", "");
    Data.history.push_back(std::move(Entry));
  }
  Data.notification_url = D.value("notification_url", "");
  Data.repeats = D.value("repeats", 0.0);
  Data.split_items = D.value("split_items", false);
  Data.status = D.value("status", "");
  Data.value = D.value("value", 0.0);
  return R;
}

// Times the library's own parse into records. The returned pointer goes through DoNotOptimize, so
// the work cannot be dropped.
void BM_ReadFromJsonString(benchmark::State& AState) {
  const std::string& Text = Answer();
  for (auto _ : AState) benchmark::DoNotOptimize(TPVCarneDetail::FromJsonString(Text));
  // Bytes processed are iterations times text size: 100 iterations of an N-byte text report 100·N
  // bytes, so the report also shows throughput.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Text.size()));
}

void BM_ReadRapidJsonDom(benchmark::State& AState) {
  const std::string& Text = Answer();
  for (auto _ : AState) {
    // A new Document in each iteration means its allocation and release are timed along with the
    // parse. No records are filled, only the tree.
    rapidjson::Document D;
    D.Parse(Text.data(), Text.size());
    // Passing the error flag keeps the parse result observed.
    benchmark::DoNotOptimize(D.HasParseError());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Text.size()));
}

void BM_ReadNlohmann(benchmark::State& AState) {
  const std::string& Text = Answer();
  for (auto _ : AState) benchmark::DoNotOptimize(ReadWithNlohmann(Text));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Text.size()));
}

// The record is parsed once, outside the loop, so only serialization is timed. Without
// SetBytesProcessed the report shows time only.
void BM_WriteToJsonString(benchmark::State& AState) {
  const auto Record = TPVCarneDetail::FromJsonString(Answer());
  for (auto _ : AState) benchmark::DoNotOptimize(Record->ToJsonString());
}

void BM_WriteRapidJsonWriter(benchmark::State& AState) {
  // The same tree as a DOM, written as plain ASCII like the library's text.
  rapidjson::Document D;
  // A round trip through the library makes the DOM hold the library's own output rather than the
  // raw answer, so both writers emit the same content.
  const std::string Same = TPVCarneDetail::FromJsonString(Answer())->ToJsonString();
  D.Parse(Same.data(), Same.size());
  for (auto _ : AState) {
    rapidjson::StringBuffer Buffer;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> W(Buffer);
    D.Accept(W);
    benchmark::DoNotOptimize(Buffer.GetString());
  }
}

}  // namespace

// Every benchmark reports in milliseconds.
BENCHMARK(BM_ReadFromJsonString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteToJsonString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRapidJsonWriter)->Unit(benchmark::kMillisecond);

// Supplies main, which parses the benchmark flags and runs the registered benchmarks.
BENCHMARK_MAIN();
