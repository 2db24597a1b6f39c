// What the page knows of the cameras and the link: one model, changed only
// by what the server says (and by the loss of the server, which makes
// unknown every camera not seen stopped). Every view is drawn from it.

// The one unit the operator sees: a percentage of each axis's top speed.
// The protocol keeps the driver's units; the camera moves at the driver's
// step nearest to what was asked, so the page names that step's speed.
const Units = (() => {
  let panFull = 8000;
  let tiltFull = 4000;
  let steps = { pan: null, tilt: null };

  const full = (axis) => (axis === "tilt" ? tiltFull : panFull);
  const percent = (units, axis) => Math.round((100 * Math.abs(units)) / full(axis));
  // A motion too slow to round to 1 % is still motion.
  const shown = (units, axis) => (percent(units, axis) === 0 ? "under 1 %" : `${percent(units, axis)} %`);

  // A step's speed from the driver's table, when the page data carries it.
  const stepPercent = (axis, step) => {
    const table = steps[axis];
    return table && step >= 0 && step < table.length ? shown(table[step], axis) : null;
  };

  // What the camera runs for a speed asked: the table's nearest step (a
  // tie to the faster), when the table is known.
  const runs = (units, axis) => {
    const table = steps[axis];
    const speed = Math.abs(units);
    if (!table || !table.length) { return speed; }
    let best = table[0];
    for (const each of table) {
      if (Math.abs(each - speed) <= Math.abs(best - speed)) { best = each; }
    }
    return best;
  };

  return {
    configure(page) {
      panFull = page.panFull || 8000;
      tiltFull = page.tiltFull || 4000;
      // The driver's speed of each step, when the page data carries them.
      const tables = page.speedSteps || {};
      steps = { pan: tables.pan || null, tilt: tables.tilt || null };
    },
    // Driver units for a fraction (-1..1) of the top speed. Any deflection
    // that is not zero stays at least the slowest speed, however low the
    // limit: rounding never turns a press into no motion.
    units(fraction, axis) {
      if (!fraction) { return 0; }
      const value = Math.round(fraction * full(axis));
      return value !== 0 ? value : Math.sign(fraction);
    },
    // "pan right 40 %, tilt up 10 %, zoom tele" for driver units.
    describe({ pan = 0, tilt = 0, zoom = 0 }) {
      const parts = [];
      if (pan) { parts.push(`pan ${pan > 0 ? "right" : "left"} ${shown(runs(pan, "pan"), "pan")}`); }
      if (tilt) { parts.push(`tilt ${tilt > 0 ? "up" : "down"} ${shown(runs(tilt, "tilt"), "tilt")}`); }
      if (zoom) { parts.push(`zoom ${zoom > 0 ? "tele" : "wide"}`); }
      return parts.join(", ") || "still";
    },
    // The host's and the simulator's "pan right at step 63" with the step's
    // percentage beside it: "pan right at step 63 (100 %)".
    annotate(text) {
      return String(text || "").replace(/\b(pan|tilt) (left|right|up|down) at step (\d+)/g, (whole, axis, _, step) => {
        const share = stepPercent(axis, Number(step));
        return share === null ? whole : `${whole} (${share})`;
      });
    },
    // The same as the overview shows it: "pan right 100 %" (the step only
    // where the table is not known).
    drive(text) {
      return String(text || "").replace(/\b(pan|tilt) (left|right|up|down) at step (\d+)/g, (whole, axis, way, step) => {
        const share = stepPercent(axis, Number(step));
        return share === null ? whole : `${axis} ${way} ${share}`;
      });
    },
  };
})();

const Model = (() => {
  const cameras = new Map();  // index -> camera
  let page = null;
  let pageId = null;  // this page's own, from the welcome
  // live, connecting, lost, lineDown, ended, lineFailed, full, refused, noToken
  const link = { state: "connecting", text: "" };

  const fresh = (index) => ({
    index, address: null, name: "", state: "undriven", drive: "", aux: [], auxUnknown: [], holder: null,
    holderPage: null, simulated: "", presets: [],
  });

  const STATES = new Set(["moving", "stopped", "unknown", "undriven"]);

  // The server's camera event; a field it leaves out keeps its value, and
  // a null holder means nobody holds the camera now.
  function camera(event) {
    const known = { ...(cameras.get(event.camera) || fresh(event.camera)) };
    for (const field of ["address", "name", "aux", "auxUnknown", "simulated", "presets"]) {
      if (event[field] !== undefined) { known[field] = event[field] ?? fresh(0)[field]; }
    }
    // The last drive stays known while the camera may still be moving.
    if (event.drive) { known.drive = Units.drive(event.drive); }
    if ("holder" in event) {
      known.holder = event.holder || null;
      known.holderPage = event.holder ? event.holderPage ?? null : null;
    }
    if (typeof event.state === "string") {
      // A state this page does not know is no proof of standing still.
      known.state = STATES.has(event.state) ? event.state : "unknown";
    }
    if (known.state !== "moving" && known.state !== "unknown") { known.drive = ""; }
    cameras.set(event.camera, known);
  }

  function names(event) {
    if (page && page.names && event.version !== undefined) { page.names.version = event.version; }
    for (const each of event.cameras || []) {
      camera({ camera: each.camera, name: each.name, presets: each.presets || [] });
    }
  }

  function setPage(data) {
    page = data;
    Units.configure(data);
    (data.cameras || []).forEach((each, position) => {
      const index = each.index !== undefined ? each.index : position;
      camera({ ...each, camera: index });
    });
  }

  function line(event) {
    if (event.state === "down") {
      Object.assign(link, { state: "lineDown", text: event.text || "" });
    } else if (link.state === "lineDown") {
      Object.assign(link, { state: "live", text: "" });
    }
  }

  // Without the server nothing is known but what was seen stopped.
  function unknownUnlessStopped() {
    for (const known of cameras.values()) {
      if (known.state !== "stopped" && known.state !== "undriven") { known.state = "unknown"; }
      known.holder = null;
      known.holderPage = null;
    }
  }

  return {
    link,
    get page() { return page; },
    get pageId() { return pageId; },
    cameras,
    name(index) {
      const known = cameras.get(index);
      return known && known.name ? known.name : `camera ${index + 1}`;
    },
    label(index) {
      const known = cameras.get(index);
      return known && known.address !== null ? `${this.name(index)} (address ${known.address})` : this.name(index);
    },
    // One server event that changes what the page knows; true when taken.
    apply(event) {
      switch (event.type) {
        case "welcome":
          pageId = event.pageId ?? null;
          setPage(event.page || {});
          Object.assign(link, { state: "live", text: "" });
          line((event.page || {}).lineState || {});
          break;
        case "page": setPage(event.page); break;
        case "camera": camera(event); break;
        case "names": names(event); break;
        case "line": line(event); break;
        case "ending":
        case "lineFailed":
          unknownUnlessStopped();
          Object.assign(link, { state: event.type === "ending" ? "ended" : "lineFailed", text: event.text || "" });
          break;
        default: return false;
      }
      return true;
    },
    // The socket closed: a fact of the page's own, the only one.
    lost(state = "lost", extra = {}) {
      unknownUnlessStopped();
      Object.assign(link, { state, text: "" }, extra);
    },
    setLink(state, extra = {}) {
      Object.assign(link, { state, text: "" }, extra);
    },
  };
})();
