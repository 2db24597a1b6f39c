// Every sentence the page shows about a camera, a hold or the link is made
// here, once: the other modules pass reasons and facts, never half-made
// sentences, so that no phrase comes out twice. A text the server sends is
// a whole sentence already and is shown as it is, with nothing put before.

const Words = (() => {
  // Why a press ended, by the reason the server (or the page) gives.
  const ENDED = {
    timeout: "no repeat of the press reached the panel within 500 ms",
    pause: "the page was hidden, lost the focus or the pointer",
    hidden: "the page was hidden",
    blur: "the window lost the focus",
    pointercancel: "the browser cancelled the pointer",
    closed: "the connection to the panel closed",
    preset: "a preset recall took over",
    stopAll: "Stop all",
    parameter: "the camera's address changed",
    lineDown: "the line went down",
    ending: "zelvo-host ended",
    lineFailed: "the line failed",
    camera: "another camera was selected",
  };

  const why = (reason) => ENDED[reason] || "the panel ended the press";

  return {
    // The one sentence under the pad after a press ended. The page's own
    // says nothing of the camera: its state (stopped or may be moving) is
    // the model's word.
    holdEnded: (reason, text) => {
      if (!text) { return `Press ended: ${why(reason)}; release and press again to move.`; }
      return /press again/i.test(text) ? text : `${text.replace(/[.\s]+$/, "")}. Release and press again to move.`;
    },
    stoppedOnceBack: (camera) => `The line is back and took the stop: ${camera} stopped. ` +
                                 "Release and press again to move.",
    busy: (camera, text) => text || `${camera} is held by another page: press again once it is released.`,
    heldBy: (holder, page, own) => {
      if (!holder) { return "nobody"; }
      if (holder === "you" || (page !== null && page === own)) { return "this page"; }
      return page !== null && page !== undefined ? `page ${page}` : "another page";
    },

    // The camera's state, in words; unknown says what to do.
    state: (known) => {
      switch (known.state) {
        case "moving": return known.drive ? `moving: ${known.drive}` : "moving";
        case "stopped": return "stopped";
        case "unknown":
          return `may be moving${known.drive ? ` (last sent: ${known.drive})` : ""}: ` +
                 "press Stop all, or stop it at the camera";
        default: return "not driven since the panel started";
      }
    },
    aux: (known) => {
      const held = (known.aux || []).join(" ");
      const unsure = (known.auxUnknown || []).map((id) => `${id} may be on`).join(", ");
      return [held, unsure].filter(Boolean).join("; ") || "none";
    },
    lostServer: "The page lost zelvo-host: every camera it did not see stopped may be moving. " +
                "Reconnecting… if it does not come back, stop the cameras another way.",
    lineDown: (text) => `${text || "line down, retrying"}. Cameras not shown stopped may be moving; ` +
                        "once the line is back their stops go out first, and a new press moves again.",
    ended: (text) => `${text || "zelvo-host has ended."} Cameras not shown stopped may be moving. ` +
                     "Start zelvo-host again and open the address it prints.",
    lineFailed: (text) => text || "The line to the cameras failed: cameras not shown stopped may be moving; " +
                                  "stop them another way.",
    full: (open) => `The panel is full: ${open} pages are open. Close a panel page elsewhere, then reload this one.`,
    tokenRefused: "The panel refused this tab's token (zelvo-host was restarted?).",
    stopAllSent: "Stop all sent",
    stopAllUnsent: "Stop all could not be sent: zelvo-host does not answer. The cameras may be moving: " +
                   "stop them another way.",
    stopAllRefused: (text) => text || "Stop all: the line did not take every stop; the cameras may be moving.",
    howToOpen: (why) => `${why} Open the panel with the address zelvo-host printed when it started: ` +
                        "http://127.0.0.1:PORT/#token=… (the part after # is the token). " +
                        "The token stays in this tab only; a new tab needs the printed address again.",
    presetRange: (min, max) => `a preset is a whole number from ${min} to ${max}`,
    done: (camera, what) => `${camera}: ${what}: done`,
    refused: (camera, what) => `${camera}: ${what}: refused`,
    unanswered: (camera, what) => `${camera}: ${what}: zelvo-host did not answer`,
    stopTime: (ms, rtt, camera) => `release to stop: ${ms} ms (${camera})` +
                                   (rtt !== null ? `; link round trip ${rtt} ms` : ""),
    driving: (camera, what) => `driving ${camera}: ${what}`,
    gamepad: (name) => (name === null
      ? "This browser offers no Gamepad API on this address: it does so only on a secure origin " +
        "(https, or the panel opened on this machine as 127.0.0.1)."
      : name ? `gamepad: ${name}; hold a trigger (LT or RT) to move the selected camera` : "no gamepad"),
  };
})();
