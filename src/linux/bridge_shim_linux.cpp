#include "linux/bridge_shim_linux.hpp"

namespace vensilor::platform::linux_desktop {

std::string_view bridge_shim_script()
{
    // The native side answers a result with its JSON text alone and a failure with an object
    // holding its message, which reaches the page as the bare string of the command contract.
    static constexpr std::string_view script = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vensilor;
  if (!channel || window.__vensilor) return;
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => channel.postMessage(message).then((answer) => {
    if (typeof answer === 'string') return JSON.parse(answer);
    throw String(answer && answer.error);
  });
  const register = (event, handler) => {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return () => { const s = listeners.get(event); if (s) s.delete(id); };
  };
  // Framework calls go to the native side too, which checks each against the page's
  // permissions; a listener is kept here once the native side has allowed it.
  const framework = (call, args) => post({ kind: 'framework', call, args: args ?? {} });
  const listenTo = (event, handler) => framework('event.listen', { event }).then(() => {
    const unregister = register('event:' + event, handler);
    return () => {
      unregister();
      framework('event.unlisten', { event }).catch(() => undefined);
    };
  });
  const bridge = {
    invoke: (command, args) => post({ kind: 'invoke', command: String(command), args: args ?? {} }),
    listen: (event, handler) => listenTo(String(event), handler),
    scaleFactor: () => framework('window.scale_factor'),
    onScaleChanged: (handler) => listenTo('window:scale-changed', handler),
    onDragDrop: (handler) => listenTo('window:drag-drop', handler),
    startDragging: () => framework('window.start_dragging').then(() => undefined),
  };
  const deliver = (key, value) => {
    const set = listeners.get(key);
    if (!set) return;
    for (const handler of [...set.values()]) {
      try { handler(value); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__vensilor', { value: Object.freeze(bridge), configurable: false, writable: false });
  Object.defineProperty(window, '__vensilorDeliver', {
    value: (key, payloadJson) => deliver(key, payloadJson === undefined ? null : JSON.parse(payloadJson)),
    configurable: false, writable: false,
  });
})();)JS";
    return script;
}

} // namespace vensilor::platform::linux_desktop
