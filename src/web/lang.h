// The two languages of kestrun-web's page and answers: Russian, as the program is, and English
// when the browser asks for it (Accept-Language) or the page's own switch says so.
#pragma once
#include <string_view>

namespace kestrun {

enum class Lang { Ru, En };

// English when the header ranks it above Russian (a browser that accepts only other
// languages gets English too, if it lists it); Russian otherwise, and without a header.
Lang chooseLang(std::string_view acceptLanguage);
// "ru" or "en", as a page's lang attribute and the ?lang= switch spell them.
const char* langCode(Lang lang);
// The text in the language: the English and the Russian written side by side where used.
inline const char* say(Lang lang, const char* en, const char* ru) { return lang == Lang::En ? en : ru; }

}  // namespace kestrun
