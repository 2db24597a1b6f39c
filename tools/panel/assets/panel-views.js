// What the page shows, drawn from the model (the cameras and the link) and
// from the holds (what this page drives). Names are only ever text.

const Views = (() => {
  const $ = (id) => document.getElementById(id);
  const TRACE_KEPT = 500;
  let selected = 0;

  function text(id, value, kind) {
    const element = $(id);
    element.textContent = value;
    if (kind !== undefined) { element.dataset.kind = kind; }
  }

  function status(value, bad) {
    text("status", value);
    $("status").className = bad ? "note refused" : "note";
  }

  function notice(value) {
    $("notice").textContent = value;
    $("notice").hidden = !value;
  }

  // Every control but Stop all, which works without the socket.
  function enable(enabled) {
    for (const element of $("controls").querySelectorAll("button, input, select")) { element.disabled = !enabled; }
    $("camera").disabled = !enabled;
    $("pad").tabIndex = enabled ? 0 : -1;
    $("pad").classList.toggle("disabled", !enabled);
  }

  const LINK = {
    live: ["live", true],
    connecting: ["connecting", false],
    lost: ["connection lost, reconnecting", false],
    lineDown: ["line down, retrying", false],
    ended: ["host ended", false],
    lineFailed: ["line failed", false],
    full: ["panel full", false],
    refused: ["token refused", false],
    noToken: ["no token", false],
  };

  function drawLink() {
    const link = Model.link;
    const [words, up] = LINK[link.state] || LINK.connecting;
    // The line down says whether it is tried again ("line lost, not retrying").
    $("link").textContent = link.state === "lineDown" && link.text ? link.text : words;
    $("link").className = up ? "link up" : "link down";
    $("link").dataset.state = link.state;
    const notices = {
      lost: Words.lostServer,
      lineDown: Words.lineDown(link.text),
      ended: Words.ended(link.text),
      lineFailed: Words.lineFailed(link.text),
      full: Words.full(link.open),
      refused: Words.howToOpen(Words.tokenRefused),
      noToken: Words.howToOpen(link.why || ""),
    };
    notice(notices[link.state] || (link.state === "connecting" && link.why ? link.why : ""));
    enable(link.state === "live");
  }

  function drawSelector() {
    const select = $("camera");
    const want = [...Model.cameras.keys()];
    if (select.options.length !== want.length) {
      select.replaceChildren(...want.map((index) => {
        const option = document.createElement("option");
        option.value = index;
        return option;
      }));
      select.value = String(selected);
    }
    // The address first, so that a narrow selector cuts a long name, never
    // the address.
    for (const option of select.options) {
      const index = Number(option.value);
      const known = Model.cameras.get(index);
      option.textContent = known && known.address !== null ? `${known.address} · ${Model.name(index)}` : Model.name(index);
      option.title = Model.label(index);
    }
  }

  function drawOverview() {
    const body = $("overview").tBodies[0];
    body.replaceChildren();
    for (const [index, known] of Model.cameras) {
      const row = body.insertRow();
      row.dataset.camera = index;
      row.dataset.state = known.state;
      row.className = `${known.state}${index === selected ? " selected" : ""}`;
      const cells = {
        name: Model.name(index),
        address: known.address ?? "",
        state: Words.state(known),
        aux: Words.aux(known),
        holder: Words.heldBy(known.holder, known.holderPage, Model.pageId),
      };
      for (const [name, value] of Object.entries(cells)) {
        const cell = row.insertCell();
        cell.className = name;
        cell.textContent = String(value);
      }
    }
  }

  // The selected camera's own fields and the simulated camera's account.
  function drawSelected() {
    const known = Model.cameras.get(selected);
    const field = $("param-address");
    if (field && known && known.address !== null && document.activeElement !== field) { field.value = known.address; }
    const simulated = known && known.simulated;
    $("simulated").hidden = !simulated;
    $("state").textContent = simulated || "";
    for (const element of document.querySelectorAll("#buttons button")) {
      element.setAttribute("aria-pressed", known && (known.aux || []).includes(element.dataset.id) ? "true" : "false");
    }
    $("pad").classList.toggle("busy", Boolean(known && known.holder === "other"));
    $("selected-state").textContent = known ? `${Model.label(selected)}: ${Words.state(known)}` : "";
    $("selected-state").dataset.state = known ? known.state : "";
    Actions.drawNames(known);
  }

  // What this page drives, the knob where the sources aim, each control's
  // held or ended look.
  function drawHolds() {
    const now = Holds.snapshot();
    const pad = $("pad");
    const driving = now.motion && now.motion.values;
    $("speed").textContent = driving ? Words.driving(Model.label(now.motion.camera), Units.describe(driving)) : "still";
    $("speed").dataset.driving = driving ? "true" : "false";
    // The knob where the pad, the keys or the gamepad aim.
    const knob = $("knob");
    knob.style.left = `calc(${50 + 50 * now.aim.x}% - 12px)`;
    knob.style.top = `calc(${50 - 50 * now.aim.y}% - 12px)`;
    const padKeys = ["pad", "keys", "gamepad"].map((key) => now.controls[key]);
    pad.classList.toggle("held", padKeys.includes("held"));
    pad.classList.toggle("ended", padKeys.includes("ended") && !padKeys.includes("held"));
    for (const element of document.querySelectorAll("#zoom button, #lens button, #buttons button")) {
      const state = now.controls[element.id];
      element.classList.toggle("held", state === "held");
      element.classList.toggle("ended", state === "ended");
    }
    text("hold-state", now.note.text, now.note.kind);
    if (now.stopTime) {
      text("stop-time", Words.stopTime(now.stopTime.ms, now.stopTime.rtt, Model.name(now.stopTime.camera)));
      $("stop-time").dataset.ms = now.stopTime.ms;
      if (now.stopTime.rtt !== null) { $("stop-time").dataset.rtt = now.stopTime.rtt; }
    }
    $("fine").setAttribute("aria-pressed", Holds.fine ? "true" : "false");
  }

  function traceLine(kind, camera, words, time) {
    const item = document.createElement("li");
    item.className = kind;
    const who = camera !== undefined && camera !== null ? `${Model.name(camera)}  ` : "";
    item.textContent = `${time || new Date().toLocaleTimeString()}  ${who}${words}`;
    const list = $("trace");
    const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.append(item);
    while (list.childElementCount > TRACE_KEPT) { list.firstElementChild.remove(); }
    if (atEnd) { list.scrollTop = list.scrollHeight; }
  }

  return {
    status,
    traceLine,
    // A frame or a note from the server's trace; steps with their percentage.
    trace(event) {
      let words = event.bytes ? `${event.bytes}  ${Units.annotate(event.meaning)}` : event.meaning || event.text || "";
      if (event.cause) { words += `  (${event.cause})`; }
      traceLine(event.kind || "frame", event.camera, words, event.time);
    },
    select(index) { selected = index; Holds.setSelected(() => selected); drawAll(); },
    get selected() { return selected; },
    drawHolds,
    draw: drawAll,
    gamepad(name) {
      $("gamepad").classList.toggle("refused", name === null);
      $("gamepad").textContent = Words.gamepad(name);
    },
  };

  function drawAll() {
    if (Model.page && Model.page.model) { $("model").textContent = Model.page.model; }
    drawLink();
    drawSelector();
    drawOverview();
    drawSelected();
    drawHolds();
  }
})();
