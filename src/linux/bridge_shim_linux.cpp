/*
 * Supplies the JavaScript that gives a page the object window.__vensilor for calling the native
 * side. Calls go out through the WebKit message handler "vensilor" and settle from its reply.
 * Snapshot calls also keep the newest answer as the base for the next one, and a large answer is
 * put together from pieces pushed in through __vensilorTake. Events come in through
 * __vensilorDeliver and reach the handlers registered under their key. The native side must keep
 * to the same message fields, serial numbers and keys, so a change to either side needs the other.
 */
#include "linux/bridge_shim_linux.hpp"

namespace vensilor::platform::linux_desktop {

// A snapshot call keeps the base it was sent with, since the held one may change before the reply.
// For a base list a, b, c, the spans [0, 0, 2] and [1, 0, 1] with the fresh list x give a, b, x:
// source 0 copies from the base, source 1 from the fresh items. A member that the changes leave
// out is missing from the result. Pieces may come before the reply: the expected count is -1 until
// then, so two early pieces wait until the reply sets it to 2. The held answer is replaced only by
// one with a higher serial.
std::string_view bridge_shim_script()
{
    // The native side answers a result with its JSON text alone and a failure with an object
    // holding its message, which reaches the page as the bare string of the command contract.
    // A snapshot is asked for against the last one this page holds, and comes back whole or as
    // its changes since; the page gets the whole answer either way, built on the unchanged
    // items of the one before, which the page only reads.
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
  let held = null;
  // A whole snapshot arrives in pieces, each a call of its own, before or after the reply that
  // counts them. Parts in order: [key, 0, value] sets a member, [key, 1, elements] sets an array
  // member, [key, 2, elements] adds to the array the part before it began.
  const arriving = new Map();
  // Snapshot calls of this document whose reply has not come yet.
  let unanswered = 0;
  const arrival = (serial) => {
    let entry = arriving.get(serial);
    if (!entry) { entry = { value: {}, list: null, received: 0, expected: -1, resolve: null, reject: null }; arriving.set(serial, entry); }
    return entry;
  };
  const settle = (serial, entry) => {
    if (entry.resolve && entry.received === entry.expected) { arriving.delete(serial); entry.resolve(entry.value); }
  };
  // The native side sends every piece of an answer before the reply to a later call: what is
  // still missing of an older answer then is lost, and its wait ends.
  const dropOlder = (serial) => {
    for (const [older, entry] of arriving) {
      if (older >= serial) continue;
      arriving.delete(older);
      if (entry.reject) entry.reject('The answer was lost');
    }
  };
  const take = (piece) => {
    if (!Array.isArray(piece) || typeof piece[0] !== 'number' || !Array.isArray(piece[1])) return;
    const [serial, parts] = piece;
    // Pieces that no call of this document waits for (one made before a reload) are dropped.
    const known = arriving.get(serial);
    if (unanswered === 0 && !(known && known.resolve)) return;
    const entry = arrival(serial);
    for (const [key, kind, value] of parts) {
      if (kind === 0) { entry.value[key] = value; entry.list = null; continue; }
      if (kind === 1 || !entry.list) entry.list = entry.value[key] = [];
      for (let i = 0; i < value.length; i++) entry.list.push(value[i]);
    }
    entry.received++;
    settle(serial, entry);
  };
  const handed = (serial, count) => new Promise((resolve, reject) => {
    const entry = arrival(serial);
    entry.expected = count;
    entry.resolve = resolve;
    entry.reject = reject;
    settle(serial, entry);
  });
  const rebuilt = (base, changes) => {
    const value = {};
    for (const [key, kind, first, fresh] of changes) {
      if (kind === 0) { value[key] = first; continue; }
      const before = base[key];
      const list = [];
      for (const [source, start, count] of first) {
        const from = source === 0 ? before : fresh;
        for (let i = start; i < start + count; i++) list.push(from[i]);
      }
      value[key] = list;
    }
    return value;
  };
  const snapshot = (args) => {
    const base = held;
    unanswered++;
    const replied = () => { unanswered--; };
    return channel.postMessage({ kind: 'invoke', command: 'snapshot', args, held: base ? base.serial : null }).then((answer) => {
      replied();
      return answer;
    }, (error) => {
      replied();
      throw error;
    }).then(async (answer) => {
      if (typeof answer === 'string') return JSON.parse(answer);
      if (!answer || typeof answer.serial !== 'number') throw String(answer && answer.error);
      dropOlder(answer.serial);
      let value;
      if (typeof answer.pieces === 'number') value = await handed(answer.serial, answer.pieces);
      else if (typeof answer.whole === 'string') value = JSON.parse(answer.whole);
      else if (base && answer.base === base.serial) value = rebuilt(base.value, JSON.parse(answer.changes));
      else throw 'The call is malformed';
      if (!held || answer.serial > held.serial) held = { serial: answer.serial, value };
      return value;
    });
  };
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
    invoke: (command, args) => String(command) === 'snapshot'
      ? snapshot(args ?? {})
      : post({ kind: 'invoke', command: String(command), args: args ?? {} }),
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
  Object.defineProperty(window, '__vensilorTake', { value: take, configurable: false, writable: false });
  Object.defineProperty(window, '__vensilorDeliver', {
    value: (key, payloadJson) => deliver(key, payloadJson === undefined ? null : JSON.parse(payloadJson)),
    configurable: false, writable: false,
  });
})();)JS";
    // The view points into a static literal and stays valid for the whole run. Running the script
    // again in one document does nothing, as it stops once window.__vensilor exists, so listeners
    // and the held snapshot survive. Listeners are stored under "event:" plus the name, so a
    // delivery for window:drag-drop needs the key "event:window:drag-drop"; an unknown key is
    // ignored. Delivery walks a copy of the handlers, so one may unregister during it, and an
    // exception in one is logged without keeping the others from running. Unregistering drops the
    // local handler first and ignores a failed reply from the native side.
    return script;
}

} // namespace vensilor::platform::linux_desktop
