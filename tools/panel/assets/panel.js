// The control panel: built from the capability document as the server
// read it (/api/page), actions posted as JSON, the trace from /api/events.
// Motion runs only while a control is held: a hold is repeated every
// repeatMs and the server stops the camera when the repeats end.
"use strict";

const $ = (id) => document.getElementById(id);
let config = null;
let held = null;  // the hold being repeated
let repeatTimer = 0;
let lastSent = 0;
// Holds and releases go one after the other: requests on separate
// connections may arrive in any order, and a release overtaken by its own
// hold would leave the camera moving until the server's timeout.
let motion = Promise.resolve();
let motionPending = 0;

function camera() { return Number($("camera").value || 0); }

function post(body, keepalive) {
  return fetch("/api/action", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
    credentials: "same-origin",
    keepalive: Boolean(keepalive),
  }).then((response) => response.json().then((reply) => {
    if (!response.ok) { status(`refused by the panel: ${reply.error}`, true); }
    return reply;
  })).catch((error) => { status(`no answer from the panel: ${error}`, true); return null; });
}

function status(text, bad) {
  const line = $("status");
  line.textContent = text;
  line.className = bad ? "note refused" : "note";
}

function postMotion(body) {
  motionPending += 1;
  motion = motion.then(() => post(body)).finally(() => { motionPending -= 1; });
  return motion;
}

// Sends the hold unless one is still on its way; the next repeat carries
// the latest one.
function sendHeld() {
  if (held && motionPending === 0) {
    postMotion(held);
    lastSent = Date.now();
  }
}

function hold(message) {
  const changed = JSON.stringify(message) !== JSON.stringify(held);
  held = message;
  if (!repeatTimer) {
    repeatTimer = setInterval(sendHeld, config.repeatMs);
  }
  if (changed && Date.now() - lastSent > 40) {
    sendHeld();
  }
}

function release(leaving) {
  if (!held) { return; }
  const message = { action: "release", camera: held.camera };
  held = null;
  clearInterval(repeatTimer);
  repeatTimer = 0;
  document.querySelectorAll(".held").forEach((element) => element.classList.remove("held"));
  // A page being left may not live to send it in turn: once at once, and
  // once more after the holds on their way in case the page stays.
  if (leaving) { post(message, true); }
  postMotion(message);
}

// A control held by the pointer: start on pointer-down, end on any way out.
function holdable(element, start, move, end) {
  element.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) { return; }
    element.setPointerCapture(event.pointerId);
    element.classList.add("held");
    start(event);
  });
  if (move) { element.addEventListener("pointermove", (event) => { if (element.classList.contains("held")) { move(event); } }); }
  for (const name of ["pointerup", "pointercancel", "lostpointercapture"]) {
    element.addEventListener(name, () => {
      if (element.classList.contains("held")) { element.classList.remove("held"); end(); }
    });
  }
}

function buildPad() {
  const pad = $("pad");
  const knob = $("knob");
  const clamp = (value) => Math.max(-1, Math.min(1, value));
  const aim = (event) => {
    // Measured inside the border, from the middle of the pad.
    const outer = pad.getBoundingClientRect();
    const box = { left: outer.left + pad.clientLeft, top: outer.top + pad.clientTop,
                  width: pad.clientWidth, height: pad.clientHeight };
    const x = clamp((event.clientX - box.left - box.width / 2) / (box.width / 2));
    const y = clamp((event.clientY - box.top - box.height / 2) / (box.height / 2));
    knob.style.left = `${(x + 1) * box.width / 2 - 12}px`;
    knob.style.top = `${(y + 1) * box.height / 2 - 12}px`;
    const pan = Math.round(x * config.panFull);
    const tilt = Math.round(-y * config.tiltFull);
    $("speed").textContent = `pan ${pan}, tilt ${tilt} (of ${config.panFull} and ${config.tiltFull})`;
    hold({ action: "hold", camera: camera(), control: "pad", pan, tilt });
  };
  holdable(pad, aim, aim, () => {
    knob.style.left = "108px";
    knob.style.top = "108px";
    $("speed").textContent = "pan 0, tilt 0";
    release();
  });
}

function buildLens() {
  const groups = [
    { control: "zoom", shown: config.controls.ptz, mode: "", ends: [["wide", -1], ["tele", 1]] },
    { control: "focus", shown: config.controls.focus, mode: config.supports.focus, ends: [["near", 1], ["far", -1]] },
    { control: "iris", shown: config.controls.iris, mode: config.supports.iris, ends: [["open", -1], ["close", 1]] },
  ];
  for (const group of groups) {
    if (!group.shown) { continue; }
    const row = document.createElement("div");
    row.className = "lens-group";
    const name = document.createElement("span");
    name.textContent = group.mode ? `${group.control} (${group.mode})` : group.control;
    row.append(name);
    for (const [word, value] of group.ends) {
      const button = document.createElement("button");
      button.type = "button";
      button.id = `${group.control}-${word}`;
      button.textContent = word;
      holdable(button, () => hold({ action: "hold", camera: camera(), control: group.control, value }), null,
               () => release());
      row.append(button);
    }
    $("lens").append(row);
  }
  $("motion").hidden = !config.controls.ptz && !config.controls.focus && !config.controls.iris;
  $("pad").hidden = !config.controls.ptz;
}

function buildPresets() {
  const field = $("preset");
  if (config.presetMin !== undefined) {
    field.min = config.presetMin;
    field.max = config.presetMax;
    field.value = config.presetMin;
  }
  $("preset-range").textContent = `presets ${config.presetRange}`;
  const send = (op) => {
    const number = Number(field.value);
    if (!Number.isInteger(number)) { status("the preset is a whole number", true); return; }
    post({ action: "preset", camera: camera(), op, number }).then((reply) => {
      if (!reply || reply.error) { return; }
      const what = `preset ${op === "set" ? "store" : "go to"} ${number}`;
      status(reply.ok ? `${what}: done` : `${what} refused: ${reply.meaning} (${reply.result})`, !reply.ok);
    });
  };
  $("preset-goto").addEventListener("click", () => send("goto"));
  $("preset-set").addEventListener("click", () => send("set"));
}

function buildButtons() {
  const area = $("buttons");
  let bottom = 0;
  for (const declared of config.buttons) {
    const button = document.createElement("button");
    button.type = "button";
    button.id = `button-${declared.id}`;
    button.dataset.id = declared.id;
    button.dataset.icon = declared.icon;
    button.textContent = declared.label;
    button.style.left = `${declared.x}px`;
    button.style.top = `${declared.y}px`;
    button.setAttribute("aria-pressed", declared.checked ? "true" : "false");
    const send = (value) => post({ action: "button", camera: camera(), id: declared.id, value });
    holdable(button, () => send("press"), null, () => send("release"));
    area.append(button);
    bottom = Math.max(bottom, declared.y + 28);
  }
  area.style.height = `${bottom + 4}px`;
}

function buildParameters() {
  for (const parameter of config.parameters) {
    const row = document.createElement("div");
    row.className = "row";
    const label = document.createElement("label");
    label.textContent = `${parameter.name} `;
    const field = document.createElement("input");
    field.type = "number";
    field.id = `param-${parameter.name}`;
    field.value = parameter.default;
    label.append(field);
    const set = document.createElement("button");
    set.type = "button";
    set.id = `param-${parameter.name}-set`;
    set.textContent = "Set";
    set.addEventListener("click", () => {
      const value = Number(field.value);
      if (!Number.isInteger(value)) { status(`${parameter.name} is a whole number`, true); return; }
      post({ action: "parameter", camera: camera(), name: parameter.name, value }).then((reply) => {
        if (!reply || reply.error) { return; }
        const corrected = reply.parameters[parameter.name];
        if (corrected !== undefined) {
          field.value = corrected;
          status(`${parameter.name} ${value} corrected to ${corrected}`, false);
        } else {
          status(`${parameter.name} set to ${value}`, false);
        }
      });
    });
    row.append(label, set);
    $("parameters").append(row);
  }
}

function showState(state) {
  $("simulated").hidden = false;
  const rows = [
    ["motion", state.motion],
    ["pan step", state.panStep], ["tilt step", state.tiltStep],
    ["zoom", ["wide", "idle", "tele"][state.zoom + 1]],
    ["focus", ["near", "idle", "far"][state.focus + 1]],
    ["iris", ["close", "idle", "open"][state.iris + 1]],
    ["auxiliary on", state.auxiliary.join(" ") || "none"],
    ["presets", state.presets.join(" ") || "none"],
  ];
  const list = $("state");
  list.replaceChildren();
  for (const [name, value] of rows) {
    const term = document.createElement("dt");
    term.textContent = name;
    const detail = document.createElement("dd");
    detail.textContent = String(value);
    detail.dataset.state = name;
    list.append(term, detail);
  }
}

function trace(event) {
  let text = "";
  switch (event.type) {
    case "frame": text = `${event.bytes}  ${event.meaning}`; break;
    case "refused": text = `refused: ${event.request}: ${event.result} (${event.meaning})`; break;
    case "parameter": text = `parameter ${event.name} changed to ${event.value}`; break;
    case "stopped": text = `stopped: ${event.reason}`; break;
    case "line": text = `line failed: ${event.text}`; break;
    default: return;
  }
  const item = document.createElement("li");
  item.className = event.type;
  item.textContent = `${String(event.t).padStart(8)} ms  ${config.cameras.length > 1 && event.camera !== undefined ? `camera ${event.camera + 1}  ` : ""}${text}`;
  const list = $("trace");
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.append(item);
  while (list.childElementCount > 500) { list.firstElementChild.remove(); }
  if (atEnd) { list.scrollTop = list.scrollHeight; }
}

function listen() {
  const stream = new EventSource("/api/events");
  stream.onopen = () => { $("link").textContent = "live"; $("link").className = "link up"; };
  stream.onerror = () => { $("link").textContent = "reconnecting"; $("link").className = "link down"; release(); };
  stream.onmessage = (message) => {
    const event = JSON.parse(message.data);
    if (event.type === "state") {
      if (event.camera === camera()) { showState(event.state); }
      return;
    }
    if (event.type === "parameter" && event.camera === camera()) {
      const field = $(`param-${event.name}`);
      if (field) { field.value = event.value; }
    }
    trace(event);
  };
}

async function start() {
  // The token stays in the cookie; keep it out of the address bar.
  if (location.search) { history.replaceState(null, "", "/"); }
  const response = await fetch("/api/page", { credentials: "same-origin" });
  config = await response.json();
  $("model").textContent = config.model;
  $("line").textContent = config.cameras.some((each) => each.simulated) ? "simulated camera" : config.line;
  config.cameras.forEach((each, index) => {
    const option = document.createElement("option");
    option.value = index;
    option.textContent = each.label;
    $("camera").append(option);
  });
  buildPad();
  buildLens();
  buildPresets();
  buildButtons();
  buildParameters();
  $("camera").addEventListener("change", () => release());
  $("stop-all").addEventListener("click", () => { release(); post({ action: "stopAll" }); });
  window.addEventListener("blur", () => release());
  window.addEventListener("pagehide", () => release(true));
  document.addEventListener("visibilitychange", () => { if (document.hidden) { release(true); } });
  listen();
  document.body.dataset.ready = "true";
}

start();
