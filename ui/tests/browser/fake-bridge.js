// Stands in for the app's side of the script-message bridge, injected before the page loads.
// `fixture` maps command names to their replies; a reply {"$error": text} fails the call.
// eslint-disable-next-line no-unused-vars
function installFakeBridge(fixture) {
  const sent = [];
  const listened = new Set();
  const answer = (id, ok, value) => setTimeout(() => window.__quendaReceive({ reply: id, ok, value }), 0);
  const windowReplies = { isMaximized: false, pickFolder: null };
  window.__fake = {
    sent,
    listened,
    calls: (cmd) => sent.filter((m) => m.type === 'invoke' && m.cmd === cmd),
    emit(event, payload) {
      if (listened.has(event)) window.__quendaReceive({ event, payload });
    },
    setReply(cmd, value) {
      fixture[cmd] = value;
    },
    setWindowReply(op, value) {
      windowReplies[op] = value;
    },
  };
  window.webkit = {
    messageHandlers: {
      quenda: {
        postMessage(text) {
          const message = JSON.parse(text);
          sent.push(message);
          if (message.type === 'listen') listened.add(message.event);
          else if (message.type === 'unlisten') listened.delete(message.event);
          else if (message.type === 'window') answer(message.id, true, windowReplies[message.op] ?? null);
          else if (message.type === 'invoke') {
            const reply = fixture[message.cmd];
            if (reply && typeof reply === 'object' && '$error' in reply) answer(message.id, false, reply.$error);
            else answer(message.id, true, reply === undefined ? null : reply);
          }
        },
      },
    },
  };
}
