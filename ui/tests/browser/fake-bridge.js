// Stands in for the app's side of the script-message bridge, injected before the page loads.
// `fixture` maps command names to their replies; a reply {"$error": text} fails the call and a reply
// {"$echo": name} answers with the call's argument of that name.
// eslint-disable-next-line @typescript-eslint/no-unused-vars -- called by the page's start-up script
function installFakeBridge(fixture) {
  const sent = [];
  const listened = new Set();
  // Answers after the call returns, on a microtask, so a test's paused clock does not hold them.
  const answer = (id, ok, value) => queueMicrotask(() => window.__quendaReceive({ reply: id, ok, value }));
  // Calls of a held command wait for release(), which answers them from the fixture as it is then.
  const held = new Map();
  // A reply {"$by": name, "values": {...}} answers by the value of that argument.
  const pick = (value, args) =>
    value && typeof value === 'object' && '$by' in value ? value.values[String(args?.[value.$by])] : value;
  const reply = (message) => {
    const value = pick(fixture[message.cmd], message.args);
    if (value && typeof value === 'object' && '$error' in value) answer(message.id, false, value.$error);
    else if (value && typeof value === 'object' && '$echo' in value)
      answer(message.id, true, message.args[value.$echo] ?? null);
    else answer(message.id, true, value === undefined ? null : value);
  };
  const windowReplies = { isMaximized: false, pickFolder: null, pickFiles: null };
  window.__fake = {
    sent,
    painted: 0,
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
    hold(cmd) {
      held.set(cmd, held.get(cmd) ?? []);
    },
    release(cmd) {
      const waiting = held.get(cmd) ?? [];
      held.delete(cmd);
      waiting.forEach(reply);
    },
  };
  // A page that sets __holdState before loading gets its get_state answer on release().
  if (window.__holdState) held.set('get_state', []);
  window.webkit = {
    messageHandlers: {
      quenda: {
        postMessage(text) {
          const message = JSON.parse(text);
          // Not a call: the page telling the shell it has drawn.
          if (message.type === 'painted') {
            window.__fake.painted += 1;
            return;
          }
          sent.push(message);
          if (message.type === 'listen') listened.add(message.event);
          else if (message.type === 'unlisten') listened.delete(message.event);
          else if (message.type === 'window') answer(message.id, true, windowReplies[message.op] ?? null);
          else if (message.type === 'invoke') {
            if (held.has(message.cmd)) held.get(message.cmd).push(message);
            else reply(message);
          }
        },
      },
    },
  };
}
