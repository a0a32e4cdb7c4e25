// Preprocessor helpers behind the field-table and enumeration macros: a FOR_EACH over up to 256 arguments.
#pragma once

#define FC_PARENS ()
#define FC_EXPAND(...) FC_EXPAND4(FC_EXPAND4(FC_EXPAND4(FC_EXPAND4(__VA_ARGS__))))
#define FC_EXPAND4(...) FC_EXPAND3(FC_EXPAND3(FC_EXPAND3(FC_EXPAND3(__VA_ARGS__))))
#define FC_EXPAND3(...) FC_EXPAND2(FC_EXPAND2(FC_EXPAND2(FC_EXPAND2(__VA_ARGS__))))
#define FC_EXPAND2(...) FC_EXPAND1(FC_EXPAND1(FC_EXPAND1(FC_EXPAND1(__VA_ARGS__))))
#define FC_EXPAND1(...) __VA_ARGS__

#define FC_FOR_EACH(macro, ...) __VA_OPT__(FC_EXPAND(FC_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define FC_FOR_EACH_HELPER(macro, a1, ...) macro(a1) __VA_OPT__(FC_FOR_EACH_AGAIN FC_PARENS(macro, __VA_ARGS__))
#define FC_FOR_EACH_AGAIN() FC_FOR_EACH_HELPER
