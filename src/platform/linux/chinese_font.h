// The font with Chinese that the program's windows draw in. FLTK draws each string in one font
// without falling back to others, so the default sans-serif font is replaced by one that has
// Chinese. Header only, so that every FLTK program of the project makes the same choice.
#pragma once

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quelvor::platform {

// Fonts with Chinese, most wanted first; when none of them is installed, any font that covers
// simplified Chinese.
inline constexpr const char* kChineseFamilies[] = {"Noto Sans CJK SC", "Source Han Sans SC",
                                                   "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
                                                   "Droid Sans Fallback"};

// The families of the installed fonts that match `pattern`; takes the pattern.
inline std::vector<std::string> installed_families(FcPattern* pattern) {
  std::vector<std::string> families;
  FcObjectSet* objects = FcObjectSetCreate();
  FcObjectSetAdd(objects, FC_FAMILY);
  if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
        families.emplace_back(reinterpret_cast<const char*>(family));
      }
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return families;
}

// The family chosen; empty when no installed font has Chinese.
inline std::string chinese_font_family() {
  if (FcInit() == FcFalse) return {};
  for (const char* family : kChineseFamilies) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (!installed_families(pattern).empty()) return family;
  }
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  std::vector<std::string> any = installed_families(pattern);
  if (any.empty()) return {};
  std::sort(any.begin(), any.end());
  return any.front();
}

// Makes FLTK's sans-serif fonts (plain and bold) the chosen one. FLTK keeps the font names it is
// given, so they live as long as the program.
inline void use_chinese_font() {
  static const std::string family = chinese_font_family();
  if (family.empty()) return;
  // FLTK reads a name's first character as its style: ' ' plain, 'B' bold.
  static const std::string plain = " " + family;
  static const std::string bold = "B" + family;
  Fl::set_font(FL_HELVETICA, plain.c_str());
  Fl::set_font(FL_HELVETICA_BOLD, bold.c_str());
}

}  // namespace quelvor::platform
