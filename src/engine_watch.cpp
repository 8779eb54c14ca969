// SPDX-License-Identifier: MIT
// The library's copy of the engine's diagnostic functions for std::string
// (qorvmustache/impl/watch_inl.hpp), apart from src/engine.cpp: there they
// would change how the compiler inlines the parser and the renderer.
#include <string>
#include <vector>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/impl/watch_inl.hpp"

namespace Mustache {

using String = std::string;
using Engine = Mustache<String>;

template std::vector<String> Data<String>::memberNames() const;
template String Mustache<String>::renderWatched(const Engine::Data&, const Watcher&);
template void Mustache<String>::renderWatched(const RenderHandler&, Context&, const Watcher&);
template void Mustache<String>::renderRootWatched(const RenderHandler*, String*, Context&, const Watcher&,
                                                  const Source*);
template void Mustache<String>::renderSourceWatched(const RenderState&, Component&, const Component&,
                                                    const Engine::Data&, const String&);
template String Mustache<String>::renderLambdaTextWatched(Context&, const RenderState&, const Engine::Data*,
                                                          const String&);
template Engine::WatchCache& Mustache<String>::watching(const RenderState&);
template void Mustache<String>::tell(const RenderState&, WatchEvent::Kind, const Component&, const Engine::Data*,
                                     const String*);
template const Engine::Component* Mustache<String>::unmatchedClosingTag() const;

} // namespace Mustache
