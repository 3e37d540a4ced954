// node-media-server as a loopback test peer: RTMP push/pull and live HTTP-FLV.
// usage: node nms-launch.js <rtmpPort> <httpPort> <dataDir>
//   push: rtmp://127.0.0.1:<rtmpPort>/<app>/<name>
//   pull: http://127.0.0.1:<httpPort>/<app>/<name>.flv  (or the RTMP URL)
// Its bin/app.js is not used: that one rewrites its config file and prints generated secrets.
"use strict";
const path = require("path");
const NodeMediaServer = require("node-media-server");

const rtmpPort = Number(process.argv[2]);
const httpPort = Number(process.argv[3]);
const dataDir = path.resolve(process.argv[4] || ".");
if (!(rtmpPort > 0 && httpPort > 0)) {
  console.error("usage: node nms-launch.js <rtmpPort> <httpPort> <dataDir>");
  process.exit(2);
}
// A port that cannot be bound must end the process, so the launcher sees the failure.
process.on("uncaughtException", (err) => {
  console.error("nms-launch: " + (err && err.stack ? err.stack : err));
  process.exit(1);
});

const nms = new NodeMediaServer({
  bind: "127.0.0.1",
  rtmp: { port: rtmpPort },
  http: { port: httpPort },
  webadmin: { enable: false },
  store: { path: dataDir },
  record: { auto: false, path: path.join(dataDir, "record") },
  auth: { play: false, publish: false, secret: "" }, // no "jwt" key: the REST API stays off
  notify: { url: "" },
}, path.join(dataDir, "unused-config.json"));
nms.run();

let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  try { await nms.stop(); } catch (e) { /* exiting anyway */ }
  process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
