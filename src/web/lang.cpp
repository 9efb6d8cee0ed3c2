// Accept-Language read as HTTP ranks it: comma-separated tags with optional q values; only the
// primary subtag counts ("en-GB" is English).
#include "web/lang.h"

#include <cstdlib>
#include <string>

namespace kestrun {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// q of a tag's parameters ("q=0.8"); 1 when none is given.
double quality(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trimmed(params.substr(0, semi));
    if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string v(p.substr(2));
      char* end = nullptr;
      double q = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || q < 0 || q > 1) return 0;
      return q;
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  return 1;
}

bool isLanguage(std::string_view tag, const char* code) {
  if (tag.size() < 2) return false;
  for (int i = 0; i < 2; ++i) {
    char c = tag[static_cast<size_t>(i)];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != code[i]) return false;
  }
  return tag.size() == 2 || tag[2] == '-' || tag[2] == '_';
}

}  // namespace

Lang chooseLang(std::string_view header) {
  double ru = -1, en = -1;  // the first quality given for each, -1: not named
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    size_t semi = item.find(';');
    std::string_view tag = trimmed(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : quality(item.substr(semi + 1));
    if (ru < 0 && isLanguage(tag, "ru")) ru = q;
    if (en < 0 && isLanguage(tag, "en")) en = q;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return en > 0 && en > ru ? Lang::En : Lang::Ru;
}

const char* langCode(Lang lang) { return lang == Lang::En ? "en" : "ru"; }

}  // namespace kestrun
