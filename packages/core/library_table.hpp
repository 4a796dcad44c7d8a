#pragma once

// A library reached through a plug-in module (core::Module) as a table of its own functions, so that the
// program does not link it and pays for it only when a command calls it. Given LIST(X), which applies X to
// the name of every function used:
//
//   VESK_LIBRARY_TABLE(LIST)          in a namespace of its own (say ns): struct Api (one pointer per
//                                     function), const Api& api() and ns::name(...) calling through the table;
//   VESK_LIBRARY_TABLE_LOADER(m, s)   in that namespace in one .cpp: api() loads module m and calls its s;
//   VESK_LIBRARY_TABLE_EXPORT(ns, s, LIST)  in the module: the exported s returning the filled table.
//
// Calls are written qualified (ns::name(...)) so that argument-dependent lookup cannot pick the library's
// own symbol.

#include "core/errors.hpp"
#include "core/module.hpp"

#include <string>
#include <utility>

#define VESK_LIBRARY_TABLE_SLOT(name) decltype(&::name) name;
#define VESK_LIBRARY_TABLE_FORWARD(name)            \
  template <class... Args>                          \
  inline auto name(Args&&... args) {                \
    return api().name(std::forward<Args>(args)...); \
  }

#define VESK_LIBRARY_TABLE(LIST)       \
  struct Api {                         \
    LIST(VESK_LIBRARY_TABLE_SLOT)      \
  };                                   \
  using ApiFunction = const Api* (*)(); \
  const Api& api();                    \
  LIST(VESK_LIBRARY_TABLE_FORWARD)

#define VESK_LIBRARY_TABLE_LOADER(module_name, symbol)                                                   \
  const Api& api() {                                                                                     \
    static const Api* table = [] {                                                                       \
      const ::vesk::core::Module& module = ::vesk::core::Module::load(module_name);                      \
      const Api* loaded = module.function<ApiFunction>(symbol)();                                        \
      if (!loaded) throw ::vesk::core::SystemError("module " + module.path().string() + " lacks a table"); \
      return loaded;                                                                                     \
    }();                                                                                                 \
    return *table;                                                                                       \
  }

#define VESK_LIBRARY_TABLE_ENTRY(name) &::name,
#define VESK_LIBRARY_TABLE_EXPORT(ns, symbol, LIST)                                 \
  extern "C" __attribute__((visibility("default"))) const ns::Api* symbol() {      \
    static const ns::Api table{LIST(VESK_LIBRARY_TABLE_ENTRY)};                     \
    return &table;                                                                  \
  }
