// The control panel. The token comes in the address's fragment, which the
// browser never sends, and stays in this tab's sessionStorage; it goes out
// as a Bearer header on fetches and as a subprotocol on the one WebSocket.
// Motion runs only while a control is held: the page repeats each hold
// every repeatMs without waiting for answers, and a hold the server ended
// stays ended until the control is released and pressed again.
"use strict";

const $ = (id) => document.getElementById(id);
const TOKEN_KEY = "zelvo-panel-token";
const REPEAT_MS = 150;
const STICK_DEAD_ZONE = 0.15;
const PAD_DEAD_ZONE = 0.06;

let config = null;
let token = "";
let socket = null;
let socketReady = false;
let finished = false;  // the host ended or its line failed: no reconnecting
let reconnectDelay = 250;
let nextPress = 1;
let nextRequest = 1;
const pending = new Map();  // request id -> resolve
const cameras = new Map();  // camera index -> last known state
let speedLimit = 100;

// ---- the token --------------------------------------------------------

function readToken() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const given = fragment.get("token");
  const oldForm = new URLSearchParams(location.search).has("token");
  if (given) {
    sessionStorage.setItem(TOKEN_KEY, given);
  }
  if (location.hash || location.search) {
    history.replaceState(null, "", location.pathname);
  }
  if (oldForm && !given) {
    return { token: "", why: "This address carries the token in the old form (?token=), which the panel no longer takes." };
  }
  const kept = sessionStorage.getItem(TOKEN_KEY) || "";
  return { token: kept, why: kept ? "" : "This page was opened without the panel's token." };
}

function howToOpen(why) {
  return `${why} Open the panel with the address zelvo-host printed when it started: ` +
         `http://127.0.0.1:PORT/#token=… (the part after # is the token). ` +
         `The token stays in this tab only; a new tab needs the printed address again.`;
}

function notice(text) {
  const box = $("notice");
  box.textContent = text;
  box.hidden = !text;
}

function status(text, bad) {
  const line = $("status");
  line.textContent = text;
  line.className = bad ? "note refused" : "note";
}

function link(text, up) {
  $("link").textContent = text;
  $("link").className = up ? "link up" : "link down";
}

// Every control but Stop all; Stop all works even with the socket down.
function enableControls(enabled) {
  for (const element of $("controls").querySelectorAll("button, input, select")) {
    element.disabled = !enabled;
  }
  $("camera").disabled = !enabled;
  $("pad").tabIndex = enabled ? 0 : -1;
  $("pad").classList.toggle("disabled", !enabled);
  if (!enabled) { pauseAll(null); }
}

// ---- talking to the server --------------------------------------------

function send(message) {
  if (socket && socketReady) {
    socket.send(JSON.stringify(message));
    return true;
  }
  return false;
}

// A one-shot message with its answer: on the socket when it is up, else
// posted, so that Stop all works without the socket.
function request(message) {
  if (socket && socketReady) {
    const id = nextRequest++;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      send({ ...message, id });
      setTimeout(() => {
        if (pending.delete(id)) { resolve({ ok: false, message: "no answer from the panel within 3 s" }); }
      }, 3000);
    });
  }
  return post(message);
}

function post(message) {
  return fetch("/api/action", {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify(message),
    credentials: "omit",
    cache: "no-store",
  }).then((response) => response.json().then((reply) => {
    if (!response.ok && reply.ok === undefined) { reply.ok = false; }
    return reply;
  })).catch((error) => ({ ok: false, message: `no answer from the panel (${error.message})` }));
}

function connect() {
  if (finished) { return; }
  link(socket ? "reconnecting" : "connecting", false);
  const url = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/api/socket`;
  const opened = new WebSocket(url, ["zelvo-panel", `token.${token}`]);
  socket = opened;
  opened.onopen = () => {
    if (opened.protocol !== "zelvo-panel") { send({ type: "hello", token }); }
  };
  opened.onmessage = (message) => {
    let event;
    try { event = JSON.parse(message.data); } catch { return; }
    handle(event);
  };
  opened.onclose = (event) => {
    if (socket !== opened) { return; }
    socketReady = false;
    for (const resolve of pending.values()) { resolve({ ok: false, message: "the connection to the panel closed" }); }
    pending.clear();
    enableControls(false);
    if (finished) { return; }
    if (event.code === 1008) {
      link("token refused", false);
      notice(howToOpen("The panel refused this tab's token (zelvo-host was restarted?)."));
      finished = true;
      return;
    }
    link("connection lost, reconnecting", false);
    notice("The connection to the panel was lost; the panel stopped what this page held. Reconnecting…");
    setTimeout(connect, reconnectDelay);
    reconnectDelay = Math.min(reconnectDelay * 2, 4000);
  };
}

function handle(event) {
  switch (event.type) {
    case "welcome":
      socketReady = true;
      reconnectDelay = 250;
      if (event.page) { applyPage(event.page); }
      link("live", true);
      notice("");
      enableControls(true);
      if (speedLimit !== 100) { send({ type: "speedLimit", value: speedLimit }); }
      break;
    case "result": {
      const resolve = pending.get(event.id);
      if (resolve) { pending.delete(event.id); resolve(event); }
      break;
    }
    case "trace": trace(event); break;
    case "camera": cameraState(event); break;
    case "holdEnded": holdEnded(event); break;
    case "busy":
      if (event.camera === camera()) {
        $("pad").classList.add("busy");
        $("pad").dataset.busy = "true";
        $("hold-state").textContent = `${cameraName(event.camera)}: ${event.text || "held by another page"}; ` +
                                      "the press waits for its release";
      }
      traceLine("stopped", event.camera, event.text || "held by another page");
      break;
    case "speedLimit": showSpeedLimit(event.value); break;
    case "refused":
      traceLine("refused", event.camera, `refused: ${event.text}`);
      status(`${cameraName(event.camera)}: refused: ${event.text}`, true);
      break;
    case "stopTime":
      $("stop-time").textContent = `release to stop: ${event.ms} ms (${cameraName(event.camera)})`;
      $("stop-time").dataset.ms = event.ms;
      break;
    case "parameter":
      traceLine("parameter", event.camera, `${event.name} changed to ${event.value}`);
      if (event.camera === camera()) {
        const field = $(`param-${event.name}`);
        if (field) { field.value = event.value; }
      }
      break;
    case "lineFailed":
    case "ending":
      finished = true;
      link(event.type === "ending" ? "host ended" : "line failed", false);
      notice(event.type === "ending"
        ? `zelvo-host has ended: ${event.text || "the panel is closed"}. The cameras were stopped; ` +
          "start zelvo-host again and open the address it prints."
        : `The camera line failed: ${event.text || "no more frames reach the cameras"}. ` +
          "The controls are off; check the line and start zelvo-host again.");
      traceLine("stopped", undefined, event.text || event.type);
      enableControls(false);
      break;
    default: break;
  }
}

// ---- the page data -----------------------------------------------------

function cameraIndex(each, position) { return each.index !== undefined ? each.index : position; }
function camera() { return Number($("camera").value); }

function cameraName(index) {
  const known = cameras.get(index);
  return known ? known.name : `camera ${index + 1}`;
}

function cameraLabel(known) { return `${known.name} (address ${known.address})`; }

function applyPage(page) {
  config = page;
  if (page.model) { $("model").textContent = page.model; }
  const select = $("camera");
  const selected = select.value;
  select.replaceChildren();
  (page.cameras || []).forEach((each, position) => {
    const index = cameraIndex(each, position);
    const known = { ...(cameras.get(index) || {}), ...each, index };
    if (!known.name) { known.name = `camera ${position + 1}`; }
    cameras.set(index, known);
    const option = document.createElement("option");
    option.value = index;
    option.textContent = cameraLabel(known);
    select.append(option);
  });
  if (selected !== "" && [...select.options].some((option) => option.value === selected)) {
    select.value = selected;
  }
  if (page.speedLimit !== undefined && speedLimit === 100) { showSpeedLimit(page.speedLimit); }
  if (!built) { build(); }
  selectionChanged();
  renderOverview();
}

function cameraState(event) {
  const known = { ...(cameras.get(event.camera) || { name: `camera ${event.camera}` }) };
  for (const field of ["address", "name", "moving", "drive", "aux", "holder", "simulated"]) {
    if (event[field] !== undefined && event[field] !== null) { known[field] = event[field]; }
  }
  if (!known.name) { known.name = `camera ${event.camera + 1}`; }
  cameras.set(event.camera, known);
  const option = [...$("camera").options].find((each) => Number(each.value) === event.camera);
  if (option) { option.textContent = cameraLabel(known); }
  if (event.camera === camera()) {
    showAddress();
    showSimulated(known);
    $("pad").classList.toggle("busy", known.holder === "other");
    if (known.holder !== "other" && $("pad").dataset.busy) {
      delete $("pad").dataset.busy;
      $("hold-state").textContent = "";
    }
    for (const button of document.querySelectorAll("#buttons button")) {
      button.setAttribute("aria-pressed", (known.aux || []).includes(button.dataset.id) ? "true" : "false");
    }
  }
  renderOverview();
}

function showAddress() {
  const field = $("param-address");
  const known = cameras.get(camera());
  if (field && known && known.address !== undefined && document.activeElement !== field) {
    field.value = known.address;
  }
}

function renderOverview() {
  const body = $("overview").tBodies[0];
  body.replaceChildren();
  for (const [index, known] of cameras) {
    const row = body.insertRow();
    row.dataset.camera = index;
    row.className = `${known.moving ? "moving" : "stopped"}${index === camera() ? " selected" : ""}`;
    const holder = { you: "this page", other: "another page" }[known.holder] || "nobody";
    const cells = [known.name, known.address ?? "", known.moving ? `moving${known.drive ? `: ${known.drive}` : ""}` : "stopped",
                   (known.aux || []).join(" ") || "none", holder];
    const names = ["name", "address", "state", "aux", "holder"];
    cells.forEach((text, at) => {
      const cell = row.insertCell();
      cell.className = names[at];
      cell.textContent = String(text);
    });
  }
}

// ---- holds -------------------------------------------------------------

// The pad, the zoom buttons, the arrow keys and the gamepad add up to one
// motion hold on the selected camera, so that pan and zoom run at once.
// Focus, iris and the AUX buttons are holds of their own.
const sources = new Map();  // name -> { pan, tilt, zoom, ended }
let motionPress = null;      // { press, camera, last }
const holds = new Map();     // name -> { press, message, ended, element }
let repeatTimer = 0;

function motionMessage() {
  let pan = 0; let tilt = 0; let zoom = 0; let live = 0;
  for (const source of sources.values()) {
    if (source.ended) { continue; }
    live += 1;
    pan += source.pan || 0; tilt += source.tilt || 0; zoom += source.zoom || 0;
  }
  if (!live) { return null; }
  const clamp = (value, full) => Math.max(-full, Math.min(full, Math.round(value)));
  return { pan: clamp(pan, panFull()), tilt: clamp(tilt, tiltFull()), zoom: Math.max(-1, Math.min(1, zoom)) };
}

function panFull() { return (config && config.panFull) || 100; }
function tiltFull() { return (config && config.tiltFull) || 100; }

function updateMotion() {
  const values = motionMessage();
  if (!values) {
    if (motionPress) {
      send({ type: "release", press: motionPress.press });
      motionPress = null;
    }
  } else {
    if (!motionPress) {
      motionPress = { press: nextPress++, camera: camera(), last: "" };
      $("pad").classList.remove("ended");
      $("hold-state").textContent = "";
    }
    const message = { type: "hold", press: motionPress.press, camera: motionPress.camera, ...values };
    const text = JSON.stringify(message);
    if (text !== motionPress.last) {
      motionPress.last = text;
      send(message);
    }
  }
  $("speed").textContent = values ? `pan ${values.pan}, tilt ${values.tilt}, zoom ${values.zoom}` : "pan 0, tilt 0";
  keepRepeating();
}

function setSource(name, values) {
  const source = sources.get(name);
  if (source && source.ended) { return; }
  sources.set(name, { ...values, ended: false });
  updateMotion();
}

function endSource(name) {
  if (sources.delete(name)) { updateMotion(); }
}

function startHold(name, build, element) {
  endHold(name);
  const hold = { press: nextPress++, camera: camera(), element, ended: false };
  hold.message = build(hold.press, hold.camera);
  holds.set(name, hold);
  if (element) { element.classList.add("held"); element.classList.remove("ended"); }
  send(hold.message);
  keepRepeating();
}

function endHold(name) {
  const hold = holds.get(name);
  if (!hold) { return; }
  holds.delete(name);
  if (hold.element) { hold.element.classList.remove("held", "ended"); }
  if (hold.ended) { return; }
  if (hold.message.type === "button") {
    send({ ...hold.message, pressed: false });
  } else {
    send({ type: "release", press: hold.press });
  }
}

function keepRepeating() {
  const active = motionPress || [...holds.values()].some((hold) => !hold.ended);
  if (active && !repeatTimer) {
    repeatTimer = setInterval(repeat, REPEAT_MS);
  } else if (!active && repeatTimer) {
    clearInterval(repeatTimer);
    repeatTimer = 0;
  }
}

// Each repeat goes out on time, answered or not.
function repeat() {
  if (motionPress) {
    const values = motionMessage();
    if (values) { send({ type: "hold", press: motionPress.press, camera: motionPress.camera, ...values }); }
  }
  for (const hold of holds.values()) {
    if (!hold.ended) { send(hold.message); }
  }
}

const REASONS = {
  timeout: "no repeat reached the panel in time",
  hidden: "the page was hidden",
  blur: "the window lost the focus",
  pointercancel: "the browser cancelled the pointer",
  pause: "the page was paused",
  parameter: "the camera's address changed",
  ending: "zelvo-host is ending",
  preset: "a preset recall took over",
  stopAll: "Stop all",
  otherPage: "another page took over",
  lineFailed: "the line failed",
  closed: "the connection closed",
};

// What the server ended stays stopped, and says so, until its control is
// released and pressed again.
function holdEnded(event) {
  const why = event.text || REASONS[event.reason] || event.reason || "stopped";
  if (motionPress && event.press === motionPress.press) {
    endMotion(why);
  }
  for (const hold of holds.values()) {
    if (hold.press === event.press) { markEnded(hold, why); }
  }
  traceLine("stopped", event.camera, `hold stopped: ${why}`);
}

function endMotion(why) {
  for (const source of sources.values()) { source.ended = true; }
  motionPress = null;
  $("pad").classList.add("ended");
  $("hold-state").textContent = `stopped: ${why}; release and press again to move`;
  keepRepeating();
}

function markEnded(hold, why) {
  hold.ended = true;
  if (hold.element) { hold.element.classList.add("ended"); hold.element.title = `stopped: ${why}`; }
  $("hold-state").textContent = `stopped: ${why}; release and press again`;
  keepRepeating();
}

// Hidden, blurred, or a cancelled pointer: the server stops everything this
// page holds; the page shows the holds ended until they are let go.
function pauseAll(reason) {
  const why = reason ? REASONS[reason] : REASONS.closed;
  if (reason) { send({ type: "pause", reason }); }
  if (motionPress || [...sources.values()].some((source) => !source.ended)) { endMotion(why); }
  for (const hold of holds.values()) {
    if (!hold.ended) { markEnded(hold, why); }
  }
  keys.clear();
}

function releaseAll() {
  for (const name of [...holds.keys()]) { endHold(name); }
  sources.clear();
  updateMotion();
  $("pad").classList.remove("ended", "held");
  resetKnob();
}

function stopAll() {
  releaseAll();
  request({ type: "stopAll" }).then((reply) => {
    status(reply.ok === false ? `Stop all: ${reply.message || reply.error || "refused"}` : "Stop all sent", reply.ok === false);
  });
}

// ---- controls ----------------------------------------------------------

// A control held by a pointer: start on pointer-down, end on any way out.
// Space or Enter hold it while it has the focus.
function holdable(element, start, end, move) {
  const pointers = new Set();
  element.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || element.disabled) { return; }
    event.preventDefault();
    element.setPointerCapture(event.pointerId);
    pointers.add(event.pointerId);
    element.focus({ preventScroll: true });
    start(event);
  });
  if (move) {
    element.addEventListener("pointermove", (event) => { if (pointers.has(event.pointerId)) { move(event); } });
  }
  for (const name of ["pointerup", "pointercancel", "lostpointercapture"]) {
    element.addEventListener(name, (event) => {
      if (!pointers.delete(event.pointerId)) { return; }
      if (name === "pointercancel") { pauseAll("pointercancel"); }
      end();
    });
  }
  let keyHeld = false;
  element.addEventListener("keydown", (event) => {
    if (event.key !== " " && event.key !== "Enter") { return; }
    event.preventDefault();
    if (event.repeat || keyHeld || element.disabled) { return; }
    keyHeld = true;
    start(null);
  });
  element.addEventListener("keyup", (event) => {
    if (event.key !== " " && event.key !== "Enter") { return; }
    event.preventDefault();
    if (keyHeld) { keyHeld = false; end(); }
  });
  element.addEventListener("blur", () => { if (keyHeld) { keyHeld = false; end(); } });
}

function resetKnob() {
  $("knob").style.left = "calc(50% - 12px)";
  $("knob").style.top = "calc(50% - 12px)";
}

const keys = new Set();
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };

function buildPad() {
  const pad = $("pad");
  const knob = $("knob");
  const clamp = (value) => Math.max(-1, Math.min(1, value));
  // A touch meant straight across or straight up is never quite straight.
  const settle = (value) => (Math.abs(value) < PAD_DEAD_ZONE ? 0 : value);
  const aim = (event) => {
    const outer = pad.getBoundingClientRect();
    const width = pad.clientWidth; const height = pad.clientHeight;
    const x = clamp((event.clientX - outer.left - pad.clientLeft - width / 2) / (width / 2));
    const y = clamp((event.clientY - outer.top - pad.clientTop - height / 2) / (height / 2));
    knob.style.left = `${(x + 1) * width / 2 - 12}px`;
    knob.style.top = `${(y + 1) * height / 2 - 12}px`;
    setSource("pad", { pan: settle(x) * panFull(), tilt: -settle(y) * tiltFull() });
  };
  holdable(pad, (event) => {
    if (!event) { return; }  // Space and Enter do nothing on the pad: the arrows drive it
    pad.classList.add("held");
    aim(event);
  }, () => {
    pad.classList.remove("held");
    resetKnob();
    endSource("pad");
  }, aim);
  const steer = () => {
    let x = 0; let y = 0;
    for (const key of keys) { x += ARROWS[key][0]; y += ARROWS[key][1]; }
    if (!keys.size) { endSource("keys"); return; }
    setSource("keys", { pan: x * panFull(), tilt: y * tiltFull() });
  };
  pad.addEventListener("keydown", (event) => {
    if (!ARROWS[event.key]) { return; }
    event.preventDefault();
    // A key still down from before a pause repeats: only a new press moves.
    if (event.repeat || keys.has(event.key) || pad.classList.contains("disabled")) { return; }
    if (!keys.size) { sources.delete("keys"); }  // a fresh press after an ended one
    keys.add(event.key);
    steer();
  });
  pad.addEventListener("keyup", (event) => {
    if (!ARROWS[event.key]) { return; }
    event.preventDefault();
    keys.delete(event.key);
    steer();
  });
  pad.addEventListener("blur", () => { keys.clear(); endSource("keys"); });
}

function button(text, id) {
  const element = document.createElement("button");
  element.type = "button";
  element.id = id;
  element.textContent = text;
  return element;
}

function buildLens() {
  const controls = config.controls || { ptz: true };
  const supports = config.supports || {};
  if (controls.ptz !== false) {
    for (const [word, value] of [["tele", 1], ["wide", -1]]) {
      const element = button(`zoom ${word}`, `zoom-${word}`);
      holdable(element, () => { element.classList.add("held"); setSource(`zoom-${word}`, { zoom: value }); },
               () => { element.classList.remove("held", "ended"); endSource(`zoom-${word}`); });
      $("zoom").append(element);
    }
  }
  const groups = [
    { control: "focus", mode: supports.focus, ends: [["near", "focusNear"], ["far", "focusFar"]] },
    { control: "iris", mode: supports.iris, ends: [["open", "irisOpen"], ["close", "irisClose"]] },
  ];
  for (const group of groups) {
    if (controls[group.control] === false || (controls[group.control] === undefined && !group.mode)) { continue; }
    const row = document.createElement("div");
    row.className = "lens-group";
    const name = document.createElement("span");
    name.textContent = group.mode && group.mode !== true ? `${group.control} (${group.mode})` : group.control;
    row.append(name);
    for (const [word, command] of group.ends) {
      const element = button(word, `${group.control}-${word}`);
      const key = `${group.control}-${word}`;
      holdable(element, () => startHold(key, (press, target) => ({ type: "lens", press, camera: target, command }),
                                        element),
               () => endHold(key));
      row.append(element);
    }
    $("lens").append(row);
  }
  $("drive").hidden = controls.ptz === false;
}

function buildPresets() {
  const field = $("preset");
  const presets = config.presets || {};
  const min = presets.min ?? config.presetMin;
  const max = presets.max ?? config.presetMax;
  if (min !== undefined) {
    field.min = min;
    field.max = max;
    field.value = min;
    $("preset-range").textContent = `presets ${min} to ${max}`;
  } else if (config.presetRange) {
    $("preset-range").textContent = `presets ${config.presetRange}`;
  }
  const go = (action) => {
    const number = Number(field.value);
    if (!Number.isInteger(number)) { status("the preset is a whole number", true); return; }
    const target = camera();
    request({ type: "preset", camera: target, action, number }).then((reply) => {
      const what = `${cameraName(target)}: preset ${action === "set" ? "store" : "go to"} ${number}`;
      status(reply.ok ? `${what}: done` : `${what} refused: ${reply.message || reply.error || "no reason given"}`,
             !reply.ok);
    });
  };
  $("preset-goto").addEventListener("click", () => go("goto"));
  $("preset-set").addEventListener("click", () => go("set"));
}

// The declared button layout, scaled so that each button is a touch target.
function buildButtons() {
  const area = $("buttons");
  const scale = 44 / 28;
  let bottom = 0; let right = 0;
  (config.buttons || []).forEach((declared, position) => {
    const item = typeof declared === "string" ? { id: declared, label: declared, x: 0, y: position * 32 } : declared;
    const element = button(item.label || item.id, `button-${item.id}`);
    element.dataset.id = item.id;
    element.setAttribute("aria-pressed", "false");
    element.style.left = `${Math.round(item.x * scale)}px`;
    element.style.top = `${Math.round(item.y * scale)}px`;
    element.style.width = `${Math.round(96 * scale)}px`;
    element.style.height = "44px";
    const key = `button-${item.id}`;
    holdable(element, () => startHold(key, (press, target) => ({
      type: "button", press, camera: target, button: item.id, pressed: true }), element), () => endHold(key));
    area.append(element);
    bottom = Math.max(bottom, Math.round(item.y * scale) + 44);
    right = Math.max(right, Math.round(item.x * scale) + Math.round(96 * scale));
  });
  area.style.height = `${bottom + 4}px`;
  area.style.maxWidth = `${right}px`;
}

function buildParameters() {
  const parameters = config.parameters || [{ name: "address", default: 1 }];
  for (const parameter of parameters) {
    const row = document.createElement("div");
    row.className = "row";
    const label = document.createElement("label");
    label.textContent = `${parameter.name} `;
    const field = document.createElement("input");
    field.type = "number";
    field.id = `param-${parameter.name}`;
    field.value = parameter.default ?? "";
    label.append(field);
    const set = button("Set", `param-${parameter.name}-set`);
    set.addEventListener("click", () => {
      const value = field.value.trim();
      if (!/^\d+$/.test(value)) { status(`${parameter.name} is a whole number`, true); return; }
      const target = camera();
      request({ type: "parameter", camera: target, name: parameter.name, value }).then((reply) => {
        if (!reply.ok) {
          status(`${cameraName(target)}: ${parameter.name} refused: ${reply.message || reply.error || ""}`, true);
          return;
        }
        status(`${cameraName(target)}: ${reply.message || `${parameter.name} set to ${value}`}`, false);
        if (parameter.name === "address") { showAddress(); }
      });
    });
    row.append(label, set);
    $("parameters").append(row);
  }
}

function showSpeedLimit(value) {
  speedLimit = Number(value);
  $("speed-limit").value = speedLimit;
  $("speed-limit-value").textContent = `${speedLimit} %`;
}

function buildSpeedLimit() {
  $("speed-limit").addEventListener("input", () => {
    showSpeedLimit($("speed-limit").value);
    send({ type: "speedLimit", value: speedLimit });
  });
}

// ---- the gamepad -------------------------------------------------------

// The left stick pans and tilts, the right stick's vertical zooms; only
// while a trigger (the dead-man's switch) is held.
let gamepadHeld = false;

function pollGamepad() {
  const pads = [...navigator.getGamepads()].filter((pad) => pad && pad.connected);
  const pad = pads[0];
  const trigger = pad && [6, 7].some((at) => pad.buttons[at] && (pad.buttons[at].pressed || pad.buttons[at].value > 0.5));
  $("gamepad").textContent = pad ? `gamepad: ${pad.id}; hold a trigger (LT or RT) to move` : "no gamepad";
  if (!trigger || $("pad").classList.contains("disabled")) {
    if (gamepadHeld) { gamepadHeld = false; endSource("gamepad"); }
    return;
  }
  if (!gamepadHeld) { sources.delete("gamepad"); gamepadHeld = true; }
  const axis = (at) => {
    const value = pad.axes[at] || 0;
    return Math.abs(value) < STICK_DEAD_ZONE ? 0 : value;
  };
  const zoom = axis(3);
  setSource("gamepad", { pan: axis(0) * panFull(), tilt: -axis(1) * tiltFull(),
                         zoom: zoom < -0.5 ? 1 : zoom > 0.5 ? -1 : 0 });
}

function buildGamepad() {
  if (typeof navigator.getGamepads !== "function") {
    $("gamepad").textContent = "This browser offers no Gamepad API on this address: it does so only on a secure " +
                               "origin (https, or the panel opened on this machine as 127.0.0.1).";
    $("gamepad").classList.add("refused");
    return;
  }
  setInterval(pollGamepad, 50);
  window.addEventListener("gamepaddisconnected", () => { gamepadHeld = false; endSource("gamepad"); });
}

// ---- what the page shows -----------------------------------------------

// A simulated camera's own account of what it does.
function showSimulated(known) {
  $("simulated").hidden = !known || !known.simulated;
  $("state").textContent = known && known.simulated ? known.simulated : "";
}

function traceLine(kind, cameraIndexOrUndefined, text, time) {
  const item = document.createElement("li");
  item.className = kind;
  const who = cameraIndexOrUndefined !== undefined ? `${cameraName(cameraIndexOrUndefined)}  ` : "";
  item.textContent = `${time || new Date().toLocaleTimeString()}  ${who}${text}`;
  const list = $("trace");
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.append(item);
  while (list.childElementCount > 500) { list.firstElementChild.remove(); }
  if (atEnd) { list.scrollTop = list.scrollHeight; }
}

function trace(event) {
  let text = event.bytes ? `${event.bytes}  ${event.meaning || ""}` : event.meaning || event.text || "";
  if (event.cause) { text += `  (${event.cause})`; }
  traceLine(event.kind || "frame", event.camera, text, event.time);
}

// ---- start -------------------------------------------------------------

let built = false;

function build() {
  built = true;
  buildPad();
  buildLens();
  buildPresets();
  buildButtons();
  buildParameters();
  buildSpeedLimit();
  buildGamepad();
}

function selectionChanged() {
  showAddress();
  const known = cameras.get(camera());
  showSimulated(known);
  $("pad").classList.toggle("busy", Boolean(known && known.holder === "other"));
  for (const element of document.querySelectorAll("#buttons button")) {
    element.setAttribute("aria-pressed", known && (known.aux || []).includes(element.dataset.id) ? "true" : "false");
  }
  renderOverview();
}

async function start() {
  // The printed address opened in a tab that shows the panel already only
  // changes the fragment: take its token and start again.
  window.addEventListener("hashchange", () => {
    if (new URLSearchParams(location.hash.slice(1)).get("token")) {
      readToken();
      location.reload();
    }
  });
  const found = readToken();
  token = found.token;
  $("stop-all").addEventListener("click", stopAll);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") { event.preventDefault(); stopAll(); }
  });
  enableControls(false);
  if (!token) {
    link("no token", false);
    notice(howToOpen(found.why));
    $("stop-all").disabled = true;
    document.body.dataset.ready = "true";
    return;
  }
  let response;
  try {
    response = await fetch("/api/page", { headers: { Authorization: `Bearer ${token}` }, credentials: "omit",
                                          cache: "no-store" });
  } catch (error) {
    notice(`No answer from the panel (${error.message}): is zelvo-host still running?`);
    document.body.dataset.ready = "true";
    return;
  }
  if (response.status === 401 || response.status === 403) {
    link("token refused", false);
    notice(howToOpen("The panel refused this tab's token (zelvo-host was restarted?)."));
    document.body.dataset.ready = "true";
    return;
  }
  applyPage(await response.json());
  $("camera").addEventListener("change", () => { releaseAll(); selectionChanged(); });
  window.addEventListener("blur", () => pauseAll("blur"));
  document.addEventListener("visibilitychange", () => { if (document.hidden) { pauseAll("hidden"); } });
  connect();
  document.body.dataset.ready = "true";
}

start();
