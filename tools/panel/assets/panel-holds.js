// What this page holds. The pad, the arrow keys, the gamepad and the zoom
// buttons add up to one motion press on one camera, so that pan and zoom
// run at once; focus, iris and each AUX button are presses of their own.
// Every press is repeated every 150 ms without waiting for answers. A press
// the panel ended (or refused as busy, or that the page ended itself: the
// camera changed, the link was lost) stays over: its control does nothing
// until it is let go and pressed again.

const Holds = (() => {
  const REPEAT_MS = 150;
  const FINE = 0.25;  // Fine and Shift: this share of the limit

  const sources = new Map();  // control key -> { pan, tilt, zoom (fractions), fine, ended }
  const holds = new Map();    // control key -> { press, camera, message, ended }
  const released = new Map(); // press -> when the page released it
  let motion = null;          // { press, camera, last }
  let nextPress = 1;
  let timer = 0;
  let limit = 100;            // percent, this page's own; the server scales by it
  let ceiling = 100;          // the host's --max-speed
  let fineOn = false;
  let note = { text: "", kind: "" };
  let stopTime = null;        // { ms, rtt, camera }
  let selected = () => 0;
  const listeners = [];

  const changed = () => { for (const listener of listeners) { listener(); } };
  const clamp = (value) => Math.max(-1, Math.min(1, value));

  // What the live sources ask for: the deflection in driver units (the
  // server scales it by this page's limit); null when nothing does.
  function wanted() {
    let pan = 0; let tilt = 0; let zoom = 0; let live = 0; let fine = fineOn;
    for (const source of sources.values()) {
      if (source.ended) { continue; }
      live += 1;
      pan += source.pan || 0; tilt += source.tilt || 0; zoom += source.zoom || 0;
      fine = fine || Boolean(source.fine);
    }
    if (!live) { return null; }
    const scale = fine ? FINE : 1;
    return { pan: Units.units(clamp(pan) * scale, "pan"), tilt: Units.units(clamp(tilt) * scale, "tilt"),
             zoom: Math.sign(zoom) };
  }

  // What the camera is asked to run: the deflection under the limit.
  function driven(values) {
    const share = limit / 100;
    return values && { pan: Math.round(values.pan * share), tilt: Math.round(values.tilt * share), zoom: values.zoom };
  }

  function sendRelease(press) {
    released.set(press, performance.now());
    while (released.size > 64) { released.delete(released.keys().next().value); }
    Connection.send({ type: "release", press });
  }

  function keepRepeating() {
    const active = motion || [...holds.values()].some((hold) => !hold.ended);
    if (active && !timer) {
      timer = setInterval(repeat, REPEAT_MS);
    } else if (!active && timer) {
      clearInterval(timer);
      timer = 0;
    }
  }

  const transmit = (message) => Connection.send(message);

  // Each repeat goes out on time, answered or not.
  function repeat() {
    if (motion) {
      const values = wanted();
      if (values) { transmit({ type: "hold", press: motion.press, camera: motion.camera, ...values }); }
    }
    for (const hold of holds.values()) {
      if (!hold.ended) { transmit(hold.message); }
    }
  }

  function updateMotion() {
    const values = wanted();
    if (!values) {
      if (motion) { sendRelease(motion.press); motion = null; }
    } else {
      if (!motion) {
        motion = { press: nextPress++, camera: selected(), last: "" };
        note = { text: "", kind: "" };
      }
      const message = { type: "hold", press: motion.press, camera: motion.camera, ...values };
      const text = JSON.stringify(message);
      if (text !== motion.last) {
        motion.last = text;
        transmit(message);
      }
    }
    keepRepeating();
    changed();
  }

  // Ends every press of this page at once, for the reason given; the
  // controls stay over until let go.
  function endEverything(reason, tell) {
    let any = false;
    for (const source of sources.values()) {
      if (!source.ended) { source.ended = true; any = true; }
    }
    if (motion) { if (tell) { sendRelease(motion.press); } motion = null; any = true; }
    for (const hold of holds.values()) {
      if (hold.ended) { continue; }
      hold.ended = true;
      any = true;
      if (tell) { releaseHold(hold); }
    }
    if (any && reason) { note = { text: Words.holdEnded(reason), kind: "ended" }; }
    keepRepeating();
    changed();
  }

  function releaseHold(hold) {
    if (hold.message.type === "button") {
      released.set(hold.press, performance.now());
      Connection.send({ ...hold.message, pressed: false });
    } else {
      sendRelease(hold.press);
    }
  }

  // The server ended press K (for reason), or refused it as busy.
  function over(press, text, kind, reason = "") {
    let hit = false;
    if (motion && motion.press === press) {
      for (const source of sources.values()) { source.ended = true; }
      motion = null;
      hit = true;
    }
    for (const hold of holds.values()) {
      if (hold.press === press && !hold.ended) { hold.ended = true; hit = true; }
    }
    if (hit) { note = { text, kind, press, reason }; }
    keepRepeating();
    changed();
    return hit;
  }

  return {
    FINE,
    onChange(listener) { listeners.push(listener); },
    setSelected(get) { selected = get; },
    // A motion control: fractions of a full deflection, -1..1.
    setSource(key, values) {
      const source = sources.get(key);
      if (source && source.ended) { return; }
      sources.set(key, { ...values, ended: false });
      updateMotion();
    },
    endSource(key) {
      if (sources.delete(key)) { updateMotion(); }
    },
    sourceEnded: (key) => Boolean(sources.get(key) && sources.get(key).ended),
    // Focus, iris and AUX: build(press, camera) makes its message.
    start(key, build) {
      this.end(key);
      const hold = { press: nextPress++, camera: selected(), ended: false };
      hold.message = build(hold.press, hold.camera);
      holds.set(key, hold);
      note = { text: "", kind: "" };
      transmit(hold.message);
      keepRepeating();
      changed();
    },
    end(key) {
      const hold = holds.get(key);
      if (!hold) { return; }
      holds.delete(key);
      if (!hold.ended) { releaseHold(hold); }
      keepRepeating();
      changed();
    },
    // The page's own reasons: the camera changed, the page paused. The
    // server ends every press of the page on the pause.
    endEverything,
    pause(reason) {
      Connection.send({ type: "pause", reason });
      endEverything(reason, false);
    },
    // The socket closed: the server ended every press; nothing can be sent.
    lost() { endEverything("closed", false); },
    // Let go of everything held (Stop all): the controls stay over too.
    stopAll() { endEverything("stopAll", true); },
    holdEnded(event) {
      return over(event.press, Words.holdEnded(event.reason, event.text), "ended", event.reason);
    },
    busy(event) {
      return over(event.press, Words.busy(Model.name(event.camera), event.text), "busy");
    },
    // Release to stop as the operator lives it: from this page's release to
    // the news that the line took the stop, the link both ways included.
    stopTaken(event) {
      // A press the lost line ended said the camera may be moving: the
      // stop taken once the line is back says it stopped.
      if (note.press === event.press && note.reason === "lineDown") {
        note = { text: Words.stoppedOnceBack(Model.name(event.camera)), kind: "ended" };
        changed();
      }
      const since = released.get(event.press);
      if (since === undefined) { return; }
      released.delete(event.press);
      stopTime = { ms: Math.round(performance.now() - since), rtt: Connection.rtt, camera: event.camera };
      changed();
    },
    // The page's own limit: asked of the server, shown once it answered.
    askLimit(value) {
      Connection.send({ type: "speedLimit", value: Math.max(1, Math.min(ceiling, Math.round(Number(value)))) });
    },
    setLimit(value, max) {
      if (max !== undefined) { ceiling = Number(max) || 100; }
      limit = Math.max(1, Math.min(ceiling, Number(value) || ceiling));
      changed();
    },
    setFine(on) { fineOn = Boolean(on); updateMotion(); },
    get limit() { return limit; },
    get ceiling() { return ceiling; },
    get fine() { return fineOn; },
    // For the views.
    snapshot() {
      const controls = {};
      for (const [key, source] of sources) { controls[key] = source.ended ? "ended" : "held"; }
      for (const [key, hold] of holds) { controls[key] = hold.ended ? "ended" : "held"; }
      let x = 0; let y = 0;
      for (const source of sources.values()) {
        if (!source.ended) { x += source.pan || 0; y += source.tilt || 0; }
      }
      return { motion: motion && { camera: motion.camera, values: driven(wanted()) },
               aim: { x: clamp(x), y: clamp(y) }, controls, note, stopTime };
    },
  };
})();
