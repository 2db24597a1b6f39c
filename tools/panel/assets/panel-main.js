// The page's start and the routing of the server's events: camera state to
// the model, the ends of presses to the holds, the rest to the views.

const Panel = (() => {
  const $ = (id) => document.getElementById(id);
  let built = false;

  function onEvent(event) {
    if (Model.apply(event)) {
      if (event.type === "welcome") {
        if (!built) { build(); }
        // The limit is this page's own: a new socket is told it again.
        if (Holds.limit !== (event.page || {}).speedLimit) { Holds.askLimit(Holds.limit); }
      }
      // A press held while the line was down, or when the host ends, is
      // over: the server ended it, and only a new press moves.
      const end = { ending: "ending", lineFailed: "lineFailed" }[event.type] ||
                  (event.type === "line" && event.state === "down" ? "lineDown" : "");
      if (end) {
        Holds.endEverything(end, false);
        Views.traceLine("stopped", undefined, event.text || Words.holdEnded(end));
      }
      if (event.type === "ending" || event.type === "lineFailed") { Connection.finish(); }
      Views.draw();
      return;
    }
    switch (event.type) {
      case "trace": Views.trace(event); break;
      case "holdEnded":
        Holds.holdEnded(event);
        Views.traceLine("stopped", event.camera, Words.holdEnded(event.reason, event.text));
        break;
      case "busy":
        Holds.busy(event);
        Views.traceLine("stopped", event.camera, Words.busy(Model.name(event.camera), event.text));
        break;
      case "stopTaken": Holds.stopTaken(event); break;
      case "speedLimit":
        Holds.setLimit(event.value, event.maxSpeed);
        Actions.showLimit();
        break;
      case "refused":
        Views.traceLine("refused", event.camera, event.text);
        Views.status(`${Model.name(event.camera)}: ${event.text}`, true);
        break;
      case "parameter":
        Views.traceLine("parameter", event.camera, `${event.name} changed to ${event.value}`);
        break;
      default: break;
    }
  }

  // The socket closed. A close before any welcome is looked into: the
  // page data says whether the panel is full or the token refused.
  async function onLost(how) {
    Holds.lost();
    if (how.finished || Model.link.state === "ended" || Model.link.state === "lineFailed") { Views.draw(); return; }
    if (how.code === 1008) { Model.lost("refused"); Views.draw(); return; }
    if (!how.welcomed) {
      // A socket refused before its welcome: a full panel says so in its
      // page data.
      try {
        const response = await Connection.pageData();
        const data = response.ok ? await response.json() : {};
        const pages = data.pages || {};
        if (pages.max && pages.open >= pages.max) {
          Model.lost("full", { open: pages.open });
          Views.draw();
          return;
        }
      } catch { /* no answer: lost, as below */ }
    }
    Model.lost("lost");
    Views.draw();
  }

  function build() {
    built = true;
    const config = Model.page || {};
    Inputs.build(config);
    Actions.build(config);
    Holds.onChange(Views.drawHolds);
  }

  async function start() {
    // The printed address opened in a tab that shows the panel already only
    // changes the fragment: take its token and start again.
    window.addEventListener("hashchange", () => {
      if (new URLSearchParams(location.hash.slice(1)).get("token")) {
        Connection.readToken();
        location.reload();
      }
    });
    const found = Connection.readToken();
    $("stop-all").addEventListener("click", Actions.stopAll);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") { event.preventDefault(); Actions.stopAll(); }
    });
    Views.select(0);
    if (!found.token) {
      Model.setLink("noToken", { why: found.why });
      Views.draw();
      $("stop-all").disabled = true;
      document.body.dataset.ready = "true";
      return;
    }
    let response;
    try {
      response = await Connection.pageData();
    } catch {
      Model.setLink("lost");
      Views.draw();
      document.body.dataset.ready = "true";
      return;
    }
    if (response.status === 401 || response.status === 403) {
      Model.setLink("refused");
      Views.draw();
      document.body.dataset.ready = "true";
      return;
    }
    Model.apply({ type: "page", page: await response.json() });
    Model.setLink("connecting");
    build();
    $("camera").addEventListener("change", () => {
      // One press, one camera: nothing held goes on, or over, to the new
      // one; every control held now needs letting go and a new press.
      Holds.pause("camera");
      Views.select(Number($("camera").value));
    });
    window.addEventListener("blur", () => Holds.pause("blur"));
    document.addEventListener("visibilitychange", () => { if (document.hidden) { Holds.pause("hidden"); } });
    Connection.start({ event: onEvent, lost: onLost });
    Views.draw();
    document.body.dataset.ready = "true";
  }

  return { start, handle: onEvent };
})();

Panel.start();
