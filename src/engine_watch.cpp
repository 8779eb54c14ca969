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
template String Engine::renderWatched(const Engine::Data&, const Watcher&);
template void Engine::renderWatched(const RenderHandler&, Context&, const Watcher&);
template void Engine::renderRootWatched(const RenderHandler*, String*, Context&, const Watcher&, const Source*);
template void Engine::renderSourceWatched(const RenderState&, Component&, const Component&, const Engine::Data&,
                                          const String&);
template String Engine::renderLambdaTextWatched(Context&, const RenderState&, const Engine::Data*, const String&);
template Engine::WatchCache& Engine::watching(const RenderState&);
template void Engine::tell(const RenderState&, WatchEvent::Kind, const Component&, const Engine::Data*, const String*);
template const Engine::Component* Engine::unmatchedClosingTag() const;

} // namespace Mustache
