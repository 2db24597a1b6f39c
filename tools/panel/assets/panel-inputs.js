// The operator's hands: pointer and touch, keys and the gamepad, turned
// into the holds' sources and presses. Nothing here decides when motion
// ends or what the camera does.

const Inputs = (() => {
  const STICK_DEAD_ZONE = 0.15;
  // A touch meant straight across or straight up is never quite straight.
  const PAD_DEAD_ZONE = 0.06;
  const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
  const $ = (id) => document.getElementById(id);
  const clamp = (value) => Math.max(-1, Math.min(1, value));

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
        if (name === "pointercancel") { Holds.pause("pointercancel"); }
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

  function button(text, id) {
    const element = document.createElement("button");
    element.type = "button";
    element.id = id;
    element.textContent = text;
    return element;
  }

  function buildPad() {
    const pad = $("pad");
    const settle = (value) => (Math.abs(value) < PAD_DEAD_ZONE ? 0 : value);
    const aim = (event) => {
      const outer = pad.getBoundingClientRect();
      const width = pad.clientWidth; const height = pad.clientHeight;
      const x = clamp((event.clientX - outer.left - pad.clientLeft - width / 2) / (width / 2));
      const y = clamp((event.clientY - outer.top - pad.clientTop - height / 2) / (height / 2));
      Holds.setSource("pad", { pan: settle(x), tilt: -settle(y) });
    };
    holdable(pad, (event) => { if (event) { aim(event); } },  // Space and Enter do nothing on the pad
             () => Holds.endSource("pad"), aim);

    // The arrow keys drive at the limit, Shift at the Fine share of it.
    const keys = new Set();
    let shift = false;
    const steer = () => {
      if (!keys.size) { Holds.endSource("keys"); return; }
      let x = 0; let y = 0;
      for (const key of keys) { x += ARROWS[key][0]; y += ARROWS[key][1]; }
      Holds.setSource("keys", { pan: x, tilt: y, fine: shift });
    };
    pad.addEventListener("keydown", (event) => {
      if (event.key === "Shift") { shift = true; if (keys.size) { steer(); } return; }
      if (!ARROWS[event.key]) { return; }
      event.preventDefault();
      // A key still down from before repeats: only a new press moves.
      if (event.repeat || keys.has(event.key) || pad.classList.contains("disabled")) { return; }
      shift = shift || event.shiftKey;
      keys.add(event.key);
      steer();
    });
    pad.addEventListener("keyup", (event) => {
      if (event.key === "Shift") { shift = false; if (keys.size) { steer(); } return; }
      if (!ARROWS[event.key]) { return; }
      event.preventDefault();
      keys.delete(event.key);
      steer();
    });
    pad.addEventListener("blur", () => { keys.clear(); shift = false; Holds.endSource("keys"); });
  }

  function buildZoom(config) {
    if ((config.controls || {}).ptz === false) { $("drive").hidden = true; return; }
    for (const [word, value] of [["tele", 1], ["wide", -1]]) {
      const element = button(`zoom ${word}`, `zoom-${word}`);
      holdable(element, () => Holds.setSource(element.id, { zoom: value }), () => Holds.endSource(element.id));
      $("zoom").append(element);
    }
  }

  function buildLens(config) {
    const controls = config.controls || {};
    const supports = config.supports || {};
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
        holdable(element, () => Holds.start(element.id, (press, camera) => ({ type: "lens", press, camera, command })),
                 () => Holds.end(element.id));
        row.append(element);
      }
      $("lens").append(row);
    }
  }

  // The declared button layout, scaled so that each button is a touch target.
  function buildButtons(config) {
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
      holdable(element, () => Holds.start(element.id, (press, camera) => ({
        type: "button", press, camera, button: item.id, pressed: true })), () => Holds.end(element.id));
      area.append(element);
      bottom = Math.max(bottom, Math.round(item.y * scale) + 44);
      right = Math.max(right, Math.round(item.x * scale) + Math.round(96 * scale));
    });
    area.style.height = `${bottom + 4}px`;
    area.style.maxWidth = `${right}px`;
  }

  // The left stick pans and tilts, the right stick's vertical zooms; only
  // while a trigger (the dead-man's switch) is held. A trigger still held
  // after its press ended drives nothing until it is let go.
  let gamepadHeld = false;
  let gamepadName = "";

  function pollGamepad() {
    const pad = [...navigator.getGamepads()].find((each) => each && each.connected);
    const pressed = (at) => pad.buttons[at] && (pad.buttons[at].pressed || pad.buttons[at].value > 0.5);
    const trigger = pad && (pressed(6) || pressed(7));
    const name = pad ? pad.id : "";
    if (name !== gamepadName) { gamepadName = name; Views.gamepad(name); }
    if (!trigger || $("pad").classList.contains("disabled")) {
      if (gamepadHeld) { gamepadHeld = false; Holds.endSource("gamepad"); }
      return;
    }
    gamepadHeld = true;
    const axis = (at) => {
      const value = pad.axes[at] || 0;
      return Math.abs(value) < STICK_DEAD_ZONE ? 0 : value;
    };
    const zoom = axis(3);
    Holds.setSource("gamepad", { pan: axis(0), tilt: -axis(1), zoom: zoom < -0.5 ? 1 : zoom > 0.5 ? -1 : 0 });
  }

  function buildGamepad() {
    if (typeof navigator.getGamepads !== "function") { Views.gamepad(null); return; }
    Views.gamepad("");
    setInterval(pollGamepad, 50);
    window.addEventListener("gamepaddisconnected", () => {
      if (gamepadHeld) { gamepadHeld = false; Holds.endSource("gamepad"); }
    });
  }

  return {
    build(config) {
      buildPad();
      buildZoom(config);
      buildLens(config);
      buildButtons(config);
      buildGamepad();
    },
    button,
  };
})();
