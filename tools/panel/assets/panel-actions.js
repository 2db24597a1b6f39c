// One-shot requests: presets, parameters, names, the page's own speed limit
// and Fine, Stop all. Each is checked on the page first and answered in
// words; what the server refuses is said as it said it.

const Actions = (() => {
  const $ = (id) => document.getElementById(id);
  let presetMin = 1;
  let presetMax = 255;

  const reason = (reply) => reply.message || reply.error || "";

  // The server's answer is a whole sentence: it is shown as it is.
  function answer(camera, what, reply) {
    if (reply.unanswered) {
      Views.status(Words.unanswered(Model.name(camera), what), true);
    } else if (reason(reply)) {
      Views.status(`${Model.name(camera)}: ${reason(reply)}`, reply.ok === false);
    } else {
      Views.status(reply.ok === false ? Words.refused(Model.name(camera), what) : Words.done(Model.name(camera), what),
                   reply.ok === false);
    }
  }

  // A preset is its number or the name the camera's presets give it.
  function presetNumber(textGiven) {
    const given = String(textGiven).trim();
    if (/^\d+$/.test(given)) {
      const number = Number(given);
      return number >= presetMin && number <= presetMax ? number : null;
    }
    const known = Model.cameras.get(Views.selected);
    const named = known && (known.presets || []).find((each) => each.name && each.name.toLowerCase() === given.toLowerCase());
    return named ? named.number : null;
  }

  function buildPresets(config) {
    const presets = config.presets || {};
    presetMin = presets.min ?? 1;
    presetMax = presets.max ?? 255;
    const field = $("preset");
    field.value = String(presetMin);
    field.setAttribute("aria-label", `preset: a number from ${presetMin} to ${presetMax} or a preset's name`);
    $("preset-range").textContent = `presets ${presetMin} to ${presetMax}`;
    const go = (action) => {
      const number = presetNumber(field.value);
      const what = action === "set" ? "preset store" : "preset go to";
      if (number === null) {
        Views.status(`${what}: ${Words.presetRange(presetMin, presetMax)}` +
                     `${(Model.cameras.get(Views.selected)?.presets || []).length ? " or a preset's name" : ""}`, true);
        field.focus();
        return;
      }
      const camera = Views.selected;
      Connection.request({ type: "preset", camera, action, number })
        .then((reply) => answer(camera, `${what} ${number}`, reply));
    };
    $("preset-goto").addEventListener("click", () => go("goto"));
    $("preset-set").addEventListener("click", () => go("set"));
    $("preset-named").addEventListener("change", () => {
      if ($("preset-named").value) { field.value = $("preset-named").value; }
    });
  }

  function buildParameters(config) {
    for (const parameter of config.parameters || [{ name: "address", default: "1" }]) {
      const row = document.createElement("div");
      row.className = "row";
      const label = document.createElement("label");
      label.textContent = `${parameter.name} `;
      const field = document.createElement("input");
      field.type = "text";
      field.inputMode = "numeric";
      field.id = `param-${parameter.name}`;
      field.value = parameter.default ?? "";
      label.append(field);
      const set = Inputs.button("Set", `param-${parameter.name}-set`);
      set.addEventListener("click", () => {
        const value = field.value.trim();
        const camera = Views.selected;
        Connection.request({ type: "parameter", camera, name: parameter.name, value }).then((reply) => {
          answer(camera, `${parameter.name} ${value}`, reply);
          // The answer carries the address the camera has now, refused or not.
          if (parameter.name === "address" && Number.isInteger(reply.address)) { field.value = reply.address; }
          field.blur();
          Views.draw();
        });
      });
      row.append(label, set);
      $("parameters").append(row);
    }
  }

  // The camera's and its presets' names, edited here when the host keeps a
  // names file.
  function buildNames(config) {
    const names = config.names || {};
    for (const id of ["camera-name", "preset-name"]) { if (names.limit) { $(id).maxLength = names.limit; } }
    const version = () => String((Model.page && Model.page.names && Model.page.names.version) ?? "");
    $("name-set").addEventListener("click", () => {
      const camera = Views.selected;
      const name = $("camera-name").value.trim();
      Connection.request({ type: "cameraName", version: version(), camera, name })
        .then((reply) => { answer(camera, "name", reply); $("camera-name").blur(); Views.draw(); });
    });
    $("preset-name-set").addEventListener("click", () => {
      const camera = Views.selected;
      const number = presetNumber($("preset").value);
      const name = $("preset-name").value.trim();
      if (number === null) { Views.status(`preset name: ${Words.presetRange(presetMin, presetMax)}`, true); return; }
      Connection.request({ type: "presetName", version: version(), camera, number, name })
        .then((reply) => answer(camera, `preset ${number} name`, reply));
    });
  }

  function drawNames(known) {
    const named = (known && known.presets) || [];
    const select = $("preset-named");
    const options = [new Option("named presets", "")];
    for (const each of named) {
      if (each.name) { options.push(new Option(`${each.name} (${each.number})`, String(each.number))); }
    }
    select.replaceChildren(...options);
    select.hidden = options.length === 1;
    const field = $("camera-name");
    if (document.activeElement !== field) { field.value = known ? known.name || "" : ""; }
    $("names").hidden = !(Model.page && Model.page.names && Model.page.names.file);
  }

  function showLimit() {
    $("speed-limit").max = Holds.ceiling;
    $("speed-limit").value = Holds.limit;
    $("speed-limit-value").textContent = `${Holds.limit} %`;
  }

  // The limit is this page's own, under the host's ceiling.
  function buildLimit(config) {
    Holds.setLimit(config.speedLimit ?? config.maxSpeed ?? 100, config.maxSpeed ?? 100);
    $("speed-limit").addEventListener("input", () => Holds.askLimit($("speed-limit").value));
    $("fine").addEventListener("click", () => Holds.setFine(!Holds.fine));
    $("fine").title = `drive at ${Math.round(Holds.FINE * 100)} % of the limit (or hold Shift with the arrow keys)`;
    showLimit();
  }

  function stopAll() {
    Holds.stopAll();
    Connection.request({ type: "stopAll" }).then((reply) => {
      if (reply.unanswered) { Views.status(Words.stopAllUnsent, true); return; }
      Views.status(reply.ok === false ? Words.stopAllRefused(reason(reply)) : reason(reply) || Words.stopAllSent,
                   reply.ok === false);
    });
  }

  return {
    build(config) {
      buildPresets(config);
      buildParameters(config);
      buildNames(config);
      buildLimit(config);
    },
    drawNames,
    showLimit,
    stopAll,
  };
})();
