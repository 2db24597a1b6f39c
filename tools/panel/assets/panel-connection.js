// The link to zelvo-host. The token comes in the address's fragment, which
// the browser never sends; the page moves it to this tab's sessionStorage
// and takes it out of the address bar, so that neither the history nor a
// restored session keeps it. It goes out as a Bearer header on fetches and
// as a subprotocol on the one WebSocket.

const Connection = (() => {
  const TOKEN_KEY = "zelvo-panel-token";
  const ANSWER_MS = 3000;
  const PING_MS = 2000;  // how often the link's round trip is measured
  let token = "";
  let socket = null;
  let ready = false;
  let finished = false;  // the host ended, its line failed or the token was refused: no reconnecting
  let delay = 250;
  let nextId = 1;
  const pending = new Map();  // request id -> { resolve, sent }
  let handlers = { event() {}, lost() {} };
  let rtt = null;
  let pings = 0;
  const pingSent = new Map();  // ping id -> when

  function readToken() {
    const given = new URLSearchParams(location.hash.slice(1)).get("token");
    const oldForm = new URLSearchParams(location.search).has("token");
    if (given) { sessionStorage.setItem(TOKEN_KEY, given); }
    if (location.hash || location.search) { history.replaceState(null, "", location.pathname); }
    if (oldForm && !given) {
      return { token: "", why: "This address carries the token in the old form (?token=), which the panel no longer takes." };
    }
    token = sessionStorage.getItem(TOKEN_KEY) || "";
    return { token, why: token ? "" : "This page was opened without the panel's token." };
  }

  function send(message) {
    if (!socket || !ready) { return false; }
    socket.send(JSON.stringify(message));
    return true;
  }

  // A message with an id: its answer, with the time it took.
  function ask(message) {
    const id = nextId++;
    return new Promise((resolve) => {
      pending.set(id, { resolve, sent: performance.now() });
      send({ ...message, id });
      setTimeout(() => {
        if (pending.delete(id)) { resolve({ ok: false, unanswered: true }); }
      }, ANSWER_MS);
    });
  }

  function post(message) {
    return fetch("/api/action", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(message),
      credentials: "omit",
      cache: "no-store",
    }).then((response) => response.json().then((reply) => {
      if (!response.ok) { reply.ok = false; }
      return reply;
    }, () => ({ ok: false, message: `HTTP ${response.status}` })))
      .catch(() => ({ ok: false, unanswered: true }));
  }

  // A one-shot action: on the socket when it is up, else posted, so that
  // Stop all works without the socket.
  function request(message) { return socket && ready ? ask(message) : post(message); }

  function answered(event) {
    const waiting = pending.get(event.id);
    if (!waiting) { return; }
    pending.delete(event.id);
    waiting.resolve({ ...event, rtt: Math.round(performance.now() - waiting.sent) });
  }

  // The server answers a ping at once, never behind the line.
  function ping() {
    if (!ready) { return; }
    const id = `ping-${++pings}`;
    pingSent.set(id, performance.now());
    while (pingSent.size > 8) { pingSent.delete(pingSent.keys().next().value); }
    send({ type: "ping", id });
  }

  function ponged(event) {
    const sent = pingSent.get(event.id);
    if (sent === undefined) { return; }
    pingSent.delete(event.id);
    rtt = Math.round(performance.now() - sent);
  }
  setInterval(ping, PING_MS);

  function finish() { finished = true; }

  function connect() {
    if (finished) { return; }
    const url = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/api/socket`;
    const opened = new WebSocket(url, ["zelvo-panel", `token.${token}`]);
    let welcomed = false;
    socket = opened;
    opened.onopen = () => {
      if (opened.protocol !== "zelvo-panel") { opened.send(JSON.stringify({ type: "hello", token })); }
    };
    opened.onmessage = (message) => {
      if (typeof message.data !== "string") { return; }
      let event;
      try { event = JSON.parse(message.data); } catch { return; }
      if (!event || typeof event !== "object") { return; }
      if (event.type === "welcome") { ready = true; welcomed = true; delay = 250; setTimeout(ping, 0); }
      if (event.type === "result") { answered(event); return; }
      if (event.type === "pong") { ponged(event); return; }
      handlers.event(event);
    };
    opened.onclose = (event) => {
      if (socket !== opened) { return; }
      ready = false;
      for (const waiting of pending.values()) { waiting.resolve({ ok: false, unanswered: true }); }
      pending.clear();
      handlers.lost({ code: event.code, reason: event.reason, welcomed, finished });
      if (event.code === 1008) { finished = true; }
      if (finished) { return; }
      setTimeout(connect, delay);
      delay = Math.min(delay * 2, 4000);
    };
  }

  return {
    readToken,
    get token() { return token; },
    get ready() { return ready; },
    get rtt() { return rtt; },
    send,
    ask,
    request,
    finish,
    start(given) { handlers = given; connect(); },
    pageData: () => fetch("/api/page", { headers: { Authorization: `Bearer ${token}` }, credentials: "omit",
                                         cache: "no-store" }),
  };
})();
