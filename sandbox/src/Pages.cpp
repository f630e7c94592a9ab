#include "Pages.h"

#include "Escaping.h"

#include <cstdio>

namespace PagvelaSandbox::Detail {
namespace {

std::string Money(int64_t ACents) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "R$ %lld,%02lld", static_cast<long long>(ACents / 100),
                static_cast<long long>(ACents % 100));
  return buf;
}

}  // namespace

std::string BilletPage(const TCharge& c) {
  std::string html =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Boleto " +
      std::to_string(c.ID) + "</title></head><body><h1>Boleto de teste (sandbox)</h1>";
  html +=
      "<p>Cobrança " + std::to_string(c.ID) + " &mdash; situação: " + HtmlEscape(c.Status) + "</p>";
  if (c.Customer) html += "<p>Pagador: " + HtmlEscape(c.Customer->Name) + "</p>";
  html += "<p>Vencimento: " + HtmlEscape(c.Billet->ExpireAt) + "</p><p>Valor: " + Money(c.Total) +
          "</p><p><code>" + HtmlEscape(c.Billet->Barcode) + "</code></p><ul>";
  for (const auto& line : c.Billet->Instructions) html += "<li>" + HtmlEscape(line) + "</li>";
  html += "</ul><p>Documento sem valor: gerado pelo sandbox local.</p></body></html>\n";
  return html;
}

std::string CarnetPage(const TCarnet& k, const TCharges& ACharges, bool ACover) {
  std::string html =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Carnê " +
      std::to_string(k.ID) + "</title></head><body><h1>" + (ACover ? "Capa do carnê " : "Carnê ") +
      std::to_string(k.ID) + " (sandbox)</h1><p>Pagador: " + HtmlEscape(k.Customer.Name) +
      "</p><p>Situação: " + HtmlEscape(k.Status) + "</p>";
  if (!ACover) {
    html += "<ol>";
    for (int64_t id : k.ChargeIDs) {
      const TCharge& c = ACharges.at(id);
      html += "<li>" + HtmlEscape(c.Billet->ExpireAt) + " &mdash; " + Money(c.Total) + " &mdash; " +
              HtmlEscape(c.Status) + " &mdash; <code>" + HtmlEscape(c.Billet->Barcode) +
              "</code></li>";
    }
    html += "</ol>";
  }
  html += "<p>Documento sem valor: gerado pelo sandbox local.</p></body></html>\n";
  return html;
}

}  // namespace PagvelaSandbox::Detail
