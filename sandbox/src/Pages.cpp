/*
 * Renders plain HTML pages for a charge's billet and for a carnet or its cover. Every text field
 * from a record goes through HtmlEscape, while IDs and amounts are formatted as numbers. Amounts
 * are in cents and printed by Money in Brazilian style.
 */
#include "Pages.h"

#include "Escaping.h"

#include <cstdio>

namespace PagvelaSandbox::Detail {
namespace {

// Splits cents into reais and a two-digit remainder, so 12345 becomes "R$ 123,45".
std::string Money(int64_t ACents) {
  char Buf[48];
  std::snprintf(Buf, sizeof Buf, "R$ %lld,%02lld", static_cast<long long>(ACents / 100),
                static_cast<long long>(ACents % 100));
  return Buf;
}

}  // namespace

// Dereferences ACharge.Billet without a check, so the charge must have a billet. The customer line
// appears only when a customer is set.
std::string BilletPage(const TCharge& ACharge) {
  std::string Html =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Boleto " +
      std::to_string(ACharge.ID) + "</title></head><body><h1>Boleto de teste (sandbox)</h1>";
  Html += "<p>Cobrança " + std::to_string(ACharge.ID) +
          " &mdash; situação: " + HtmlEscape(ACharge.Status) + "</p>";
  if (ACharge.Customer) Html += "<p>Pagador: " + HtmlEscape(ACharge.Customer->Name) + "</p>";
  Html += "<p>Vencimento: " + HtmlEscape(ACharge.Billet->ExpireAt) +
          "</p><p>Valor: " + Money(ACharge.Total) + "</p><p><code>" +
          HtmlEscape(ACharge.Billet->Barcode) + "</code></p><ul>";
  for (const auto& Line : ACharge.Billet->Instructions) Html += "<li>" + HtmlEscape(Line) + "</li>";
  Html += "</ul><p>Documento sem valor: gerado pelo sandbox local.</p></body></html>\n";
  return Html;
}

std::string CarnetPage(const TCarnet& ACarnet, const TCharges& ACharges, bool ACover) {
  std::string Html =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Carnê " +
      std::to_string(ACarnet.ID) + "</title></head><body><h1>" +
      (ACover ? "Capa do carnê " : "Carnê ") + std::to_string(ACarnet.ID) +
      " (sandbox)</h1><p>Pagador: " + HtmlEscape(ACarnet.Customer.Name) +
      "</p><p>Situação: " + HtmlEscape(ACarnet.Status) + "</p>";
  // The cover stops after the payer and status. The full page also lists each parcel in ChargeIDs
  // order.
  if (!ACover) {
    Html += "<ol>";
    for (int64_t Id : ACarnet.ChargeIDs) {
      // at() throws std::out_of_range if a parcel ID is missing from ACharges. Each parcel must
      // also have a billet.
      const TCharge& C = ACharges.at(Id);
      Html += "<li>" + HtmlEscape(C.Billet->ExpireAt) + " &mdash; " + Money(C.Total) + " &mdash; " +
              HtmlEscape(C.Status) + " &mdash; <code>" + HtmlEscape(C.Billet->Barcode) +
              "</code></li>";
    }
    Html += "</ol>";
  }
  Html += "<p>Documento sem valor: gerado pelo sandbox local.</p></body></html>\n";
  return Html;
}

}  // namespace PagvelaSandbox::Detail
