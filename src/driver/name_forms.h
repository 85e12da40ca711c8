// Stamps out the exported name forms of an entry point as aliases of its body.
//
// Each public routine has one body (an extern "C" function of hidden visibility, defined in
// the translation unit that stamps the forms) and several exported names that are symbol
// aliases of it, so every form is the body itself. Use:
//
//   #define VANDRIX_FORMS_BODY vandrixinit_f_
//   VANDRIX_TWELVE_FORMS_E(VANDRIX_ALIAS_FORM, vandrixinit, VANDRIXINIT, VANDRIX_INIT_ARGS)
//   #undef VANDRIX_FORMS_BODY
//
// The argument lists come from the public header, so a form and its body cannot disagree.
// Bodies are noexcept: each catches everything, so no exception reaches the host.
#pragma once

#include "vandrix.h"

#define VANDRIX_STR_(x) #x
#define VANDRIX_STR(x) VANDRIX_STR_(x)

// Declares a body with the argument list of an entry point (hidden: only forms are exported).
#define VANDRIX_DECLARE_BODY(body, ARGS) \
  extern "C" __attribute__((visibility("hidden"))) void ARGS(body VANDRIX_PARAMS_) noexcept;

#define VANDRIX_ALIAS_FORM(name, ARGS) \
  extern "C" VANDRIX_API void ARGS(name VANDRIX_PARAMS_) noexcept __attribute__((alias(VANDRIX_STR(VANDRIX_FORMS_BODY))));
