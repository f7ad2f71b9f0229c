// The bench panel's page: the bus map, a panel per chip, any address, the simulator's controls
// and the trace. Values arrive by server-sent events (/api/events); every change is a POST with
// the token in the X-Kalo-Token header.
"use strict";

const token = document.querySelector('meta[name="kalo-token"]').content;
const $ = (selector, root = document) => root.querySelector(selector);
const hex2 = (v) => "0x" + v.toString(16).toUpperCase().padStart(2, "0");
const hexByte = (v) => v.toString(16).padStart(2, "0");

function el(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

// A POST to the panel; the failure in the tool's words lands in `errorBox` (and is thrown).
async function post(path, body, errorBox) {
  if (errorBox) errorBox.textContent = "";
  let response;
  try {
    response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kalo-Token": token },
      body: JSON.stringify(body || {}),
      credentials: "same-origin",
    });
  } catch (e) {
    if (errorBox) errorBox.textContent = "the panel's server does not answer: " + e.message;
    throw e;
  }
  const text = await response.text();
  let data = null;
  try { data = JSON.parse(text); } catch (e) { data = { error: { text: text.trim() } }; }
  if (!response.ok) {
    const message = (data && data.error && data.error.text) || `HTTP ${response.status}`;
    if (errorBox) errorBox.textContent = message;
    throw new Error(message);
  }
  return data;
}

// ---- the bridge --------------------------------------------------------------------------------

function showBridge(status) {
  const badge = $("#bridge-status");
  badge.textContent = status.connected ? "bridge connected" : "bridge unplugged";
  badge.className = "badge " + (status.connected ? "ok" : "bad");
  $("#bridge-device").textContent = status.device || "";
  $("#bridge-error").textContent = status.connected ? "" :
    ((status.error && status.error.text) || "") + " — reopening every second";
  document.body.classList.toggle("offline", !status.connected);
}

// ---- the bus map -------------------------------------------------------------------------------

function showScan(scan) {
  const grid = $("#scan-grid");
  grid.textContent = "";
  grid.classList.toggle("stale", !!scan.stale);
  const head = el("tr", {}, el("th"));
  for (let c = 0; c < 16; c++) head.append(el("th", { text: c.toString(16) }));
  grid.append(head);
  const answering = new Set(scan.addresses || []);
  for (let row = 0; row < 0x80; row += 16) {
    const tr = el("tr", {}, el("th", { text: hexByte(row) + ":" }));
    for (let c = 0; c < 16; c++) {
      const a = row + c;
      const probed = a >= 0x08 && a <= 0x77;
      const names = (scan.labels || {})[a] || [];
      const cell = el("td", {
        id: "cell-" + hexByte(a),
        class: answering.has(a) ? "answer" : probed ? "empty" : "",
        title: answering.has(a) ? hex2(a) + ": " + (names.join(" / ") || "no chip the panel knows") : null,
        text: !probed ? "" : answering.has(a) ? hexByte(a) : "--",
      });
      tr.append(cell);
    }
    grid.append(tr);
  }
  $("#scan-error").textContent = scan.error ? scan.error.text : "";
  const legend = $("#scan-legend");
  legend.textContent = "";
  for (const a of scan.addresses || []) {
    const names = (scan.labels || {})[a] || [];
    legend.append(el("li", { "data-address": a, text: `${hex2(a)}  ${names.join(" / ") || "unknown"}` }));
  }
}

$("#scan-button").addEventListener("click", () => post("/api/scan", {}, $("#scan-error")).catch(() => {}));

// ---- the chips ---------------------------------------------------------------------------------

const panels = new Map();  // address -> ChipPanel
const rates = [[100, "10 Hz"], [200, "5 Hz"], [500, "2 Hz"], [1000, "1 Hz"], [2000, "0.5 Hz"], [5000, "0.2 Hz"]];

class ChipPanel {
  constructor(description) {
    this.address = description.address;
    this.chip = description.chip;
    this.root = el("article", { class: "chip", id: "panel-" + hexByte(this.address), "data-chip": this.chip });
    this.error = el("div", { class: "error" });
    const head = el("div", { class: "chip-head" }, el("h3", { text: `${this.chip} @ ${hex2(this.address)}` }));
    if (description.mayBe.length > 1) {
      const select = el("select", { title: "what this chip is", class: "kind" });
      for (const name of description.mayBe.concat(["none"]))
        select.append(el("option", { value: name, text: name === "none" ? "no panel" : "as " + name, selected: name === this.chip }));
      select.addEventListener("change", () => this.configure({ chip: select.value }));
      head.append(select);
    }
    head.append(el("span", { class: "spacer" }));
    if (description.polled) {
      const rate = el("select", { title: "how often the panel reads this chip", class: "rate" });
      for (const [ms, label] of rates)
        rate.append(el("option", { value: ms, text: label, selected: ms === description.intervalMs }));
      rate.addEventListener("change", () => this.configure({ intervalMs: Number(rate.value) }));
      head.append(rate);
    }
    this.body = el("div");
    this.root.append(head, this.body, this.error);
  }
  configure(request) {
    return post("/api/panel", Object.assign({ address: this.address }, request), this.error).catch(() => {});
  }
  act(request) {
    return post("/api/chip", Object.assign({ address: this.address }, request), this.error);
  }
  reading(r) {
    this.root.classList.toggle("stale", !!r.error);
    if (r.error) { this.error.textContent = r.error.text; return; }
    this.error.textContent = "";
    this.update(r.value, r.time);
  }
  update() {}
}

function numberInput(value, step) {
  return el("input", { type: "number", step, value, style: null, size: 6, class: "number" });
}

function fieldSelect(name, options, onChange) {
  const select = el("select", { "data-field": name });
  options.forEach(([value, label]) => select.append(el("option", { value, text: label })));
  select.addEventListener("change", () => onChange(name, Number(select.value)));
  return select;
}

class ThermometerPanel extends ChipPanel {
  constructor(d) {
    super(d);
    const ds1631 = this.chip === "DS1631";
    this.limitKeys = ds1631 ? [["th", "TH"], ["tl", "TL"]] : [["tos", "T_OS"], ["thyst", "T_HYST"]];
    this.readingText = el("div", { class: "reading", text: "…" });
    this.canvas = el("canvas", { class: "chart" });
    this.body.append(this.readingText, el("div", { class: "chart-box" }, this.canvas));
    this.chart = new LiveChart(this.canvas, {
      series: [{ key: "temperature", label: "temperature", color: "#2563eb" }],
      limits: [{ key: this.limitKeys[0][0], label: this.limitKeys[0][1], color: "#dc2626" },
               { key: this.limitKeys[1][0], label: this.limitKeys[1][1], color: "#d97706" }],
      unit: "°C",
    });
    const limits = el("div", { class: "fields" });
    this.limitInputs = {};
    for (const [key, label] of this.limitKeys) {
      const input = numberInput("", "0.0625");
      input.dataset.limit = key;
      this.limitInputs[key] = input;
      limits.append(el("label", {}, label + " ", input, " °C"),
        el("button", { type: "button", text: "Set", onclick: () => this.act({ action: key, value: Number(input.value) }).catch(() => {}) }));
    }
    this.body.append(limits);
    const fields = el("div", { class: "fields" });
    const set = (name, value) => this.act({ action: "configure", fields: { [name]: value } }).catch(() => {});
    const resolution = [[0, "9 bits"], [1, "10 bits"], [2, "11 bits"], [3, "12 bits"]];
    this.selects = {};
    const add = (label, name, options) => {
      this.selects[name] = fieldSelect(name, options, set);
      fields.append(el("label", {}, label, this.selects[name]));
    };
    add("resolution", "resolution", resolution);
    add("polarity", "polarity", [[0, "active low"], [1, "active high"]]);
    if (ds1631) {
      add("mode", "oneShot", [[0, "continuous"], [1, "one-shot"]]);
      this.flags = el("span", { class: "muted" });
      fields.append(this.flags,
        el("button", { type: "button", text: "Clear flags", onclick: () => this.act({ action: "configure", fields: { thf: 0, tlf: 0 } }).catch(() => {}) }));
      const commands = el("div", { class: "fields" },
        el("button", { type: "button", class: "start", text: "Start converting", onclick: () => this.act({ action: "start" }).catch(() => {}) }),
        el("button", { type: "button", text: "Stop", onclick: () => this.act({ action: "stop" }).catch(() => {}) }),
        el("button", { type: "button", text: "Power-on reset", onclick: () => this.act({ action: "reset" }).catch(() => {}) }));
      this.body.append(fields, commands);
    } else {
      add("faults", "faults", [[0, "1 fault"], [1, "2 faults"], [2, "4 faults"], [3, "6 faults"]]);
      add("mode", "interrupt", [[0, "comparator"], [1, "interrupt"]]);
      add("", "shutdown", [[0, "converting"], [1, "shut down"]]);
      this.body.append(fields);
    }
  }
  update(v, time) {
    const [a, b] = this.limitKeys;
    this.readingText.replaceChildren(`${v.temperature.toFixed(4)} °C `,
      el("small", { text: `${b[1]} ${v[b[0]]} °C · ${a[1]} ${v[a[0]]} °C · config ${hex2(v.config)}` }));
    this.chart.push(time, { temperature: v.temperature }, { [a[0]]: v[a[0]], [b[0]]: v[b[0]] });
    for (const [key] of this.limitKeys)
      if (document.activeElement !== this.limitInputs[key]) this.limitInputs[key].value = v[key];
    for (const [name, select] of Object.entries(this.selects))
      if (document.activeElement !== select) select.value = String(v.fields[name]);
    if (this.flags) this.flags.textContent = `THF ${v.fields.thf} TLF ${v.fields.tlf} ${v.done ? "DONE" : ""}`;
  }
}

class ConverterPanel extends ChipPanel {
  constructor(d) {
    super(d);
    this.readingText = el("div", { class: "reading", text: "…" });
    this.canvas = el("canvas", { class: "chart" });
    this.body.append(this.readingText, el("div", { class: "chart-box" }, this.canvas));
    this.chart = new LiveChart(this.canvas, {
      series: [{ key: "volts", label: "voltage", color: "#7c3aed" }], unit: "V",
    });
    const set = (name, value) => this.act({ action: "configure", fields: { [name]: value } }).catch(() => {});
    this.selects = {
      gain: fieldSelect("gain", [[0, "gain 1"], [1, "gain 2"], [2, "gain 4"], [3, "gain 8"]], set),
      rate: fieldSelect("rate", [[0, "128 SPS"], [1, "32 SPS"], [2, "16 SPS"], [3, "8 SPS"]], set),
      single: fieldSelect("single", [[0, "continuous"], [1, "single"]], set),
    };
    this.vref = numberInput(d.vref, "0.01");
    this.body.append(el("div", { class: "fields" },
      this.selects.gain, this.selects.rate, this.selects.single,
      el("label", {}, "VDD ", this.vref, " V"),
      el("button", { type: "button", text: "Set VDD", onclick: () => this.configure({ vref: Number(this.vref.value) }) }),
      el("button", { type: "button", text: "Convert once", onclick: () => this.act({ action: "start" }).catch(() => {}) })));
  }
  update(v, time) {
    this.readingText.replaceChildren(`${v.volts.toFixed(5)} V `,
      el("small", { text: `code ${v.code} · gain ${v.gain} · ${v.rate} SPS · config ${hex2(v.config)}` }));
    this.chart.push(time, { volts: v.volts });
    for (const [name, select] of Object.entries(this.selects))
      if (document.activeElement !== select) select.value = String(v.fields[name]);
    if (document.activeElement !== this.vref) this.vref.value = v.vref;
  }
}

function ledRow(name, count = 8) {
  const leds = [];
  const row = el("div", { class: "pins" }, el("span", { class: "name", text: name }));
  for (let bit = count - 1; bit >= 0; bit--) {
    const led = el("span", { class: "led", "data-bit": bit, title: `${name} bit ${bit}` });
    leds[bit] = led;
    row.append(led);
  }
  return { row, set: (value) => leds.forEach((l, bit) => l.classList.toggle("on", ((value >> bit) & 1) === 1)) };
}

function toggleRow(name, labels, onToggle) {
  const buttons = [];
  const row = el("div", { class: "pins" }, el("span", { class: "name", text: name }));
  for (let bit = 7; bit >= 0; bit--) {
    const b = el("button", { type: "button", class: "toggle", "data-bit": bit, title: `${name} bit ${bit}` });
    b.addEventListener("click", () => onToggle(bit, b.classList.contains("on") ? 0 : 1));
    buttons[bit] = b;
    row.append(b);
  }
  return {
    row,
    set: (value) => buttons.forEach((b, bit) => {
      const on = ((value >> bit) & 1) === 1;
      b.classList.toggle("on", on);
      b.textContent = on ? labels[1] : labels[0];
    }),
  };
}

class Pcf8574aPanel extends ChipPanel {
  constructor(d) {
    super(d);
    this.pins = ledRow("pins");
    this.latch = toggleRow("latch", ["0", "1"], (bit, value) => this.act({ action: "bit", bit, value }).catch(() => {}));
    this.text = el("div", { class: "muted" });
    this.body.append(this.pins.row, this.latch.row, this.text);
  }
  update(v) {
    this.pins.set(v.pins);
    // The chip has no latch to read: a pin reads 1 where its latch is 1 and nothing pulls it low.
    this.latch.set(v.pins);
    this.text.textContent = `pins ${hex2(v.pins)} — a toggle writes the pins as read with that bit changed`;
  }
}

class Mcp23016Panel extends ChipPanel {
  constructor(d) {
    super(d);
    this.rows = {};
    for (const port of [0, 1]) {
      const leds = ledRow(`GP${port}`);
      const dir = toggleRow(`IODIR${port}`, ["o", "i"], (bit, value) => this.bit(`iodir${port}`, bit, value));
      const olat = toggleRow(`OLAT${port}`, ["0", "1"], (bit, value) => this.bit(`olat${port}`, bit, value));
      this.rows[port] = { leds, dir, olat };
      this.body.append(leds.row, dir.row, olat.row);
    }
    this.text = el("div", { class: "muted" });
    this.body.append(this.text);
  }
  bit(register, bit, value) {
    this.act({ action: "bit", register, bit, value }).catch(() => {});
  }
  update(v) {
    const r = v.registers;
    for (const port of [0, 1]) {
      this.rows[port].leds.set(r[`gp${port}`]);
      this.rows[port].dir.set(r[`iodir${port}`]);
      this.rows[port].olat.set(r[`olat${port}`]);
    }
    this.text.textContent = Object.entries(r).map(([k, x]) => `${k} ${hex2(x)}`).join("  ");
  }
}

class EepromPanel extends ChipPanel {
  constructor(d) {
    super(d);
    this.read = [];
    this.cells = [];
    const grid = el("div", { class: "hex" });
    for (let i = 0; i < 16; i++) {
      const input = el("input", { class: "hex-cell", "data-offset": i, maxlength: 2, title: `byte ${hex2(i)}` });
      input.addEventListener("input", () => this.mark(i));
      this.cells.push(input);
      grid.append(input);
    }
    this.fileInput = el("input", { type: "file", hidden: true });
    this.fileInput.addEventListener("change", () => this.load());
    this.body.append(grid, el("div", { class: "fields" },
      el("button", { type: "button", class: "eeprom-read", text: "Read", onclick: () => post("/api/read", { address: this.address }, this.error).catch(() => {}) }),
      el("button", { type: "button", class: "eeprom-write", text: "Write changed bytes", onclick: () => this.write() }),
      el("button", { type: "button", text: "Save file", onclick: () => this.save() }),
      el("button", { type: "button", text: "Load file", onclick: () => this.fileInput.click() }),
      this.fileInput));
    this.status = el("div", { class: "muted eeprom-status" });
    this.body.append(this.status);
  }
  value(i) {
    const text = this.cells[i].value.trim();
    return /^[0-9a-fA-F]{1,2}$/.test(text) ? parseInt(text, 16) : NaN;
  }
  mark(i) {
    this.cells[i].classList.toggle("changed", this.value(i) !== this.read[i]);
  }
  update(v) {
    this.read = v.bytes;
    v.bytes.forEach((b, i) => { this.cells[i].value = hexByte(b); this.mark(i); });
    this.status.textContent = "read " + new Date().toLocaleTimeString();
  }
  async write() {
    const bytes = [];
    for (let i = 0; i < 16; i++) {
      const value = this.value(i);
      if (Number.isNaN(value)) { this.error.textContent = `byte ${hex2(i)}: '${this.cells[i].value}' is not a hex byte`; return; }
      if (value !== this.read[i]) bytes.push({ offset: i, value });
    }
    if (bytes.length === 0) { this.status.textContent = "nothing changed"; return; }
    try {
      const result = await this.act({ action: "write", bytes });
      this.status.textContent = `wrote ${result.written} byte(s), read back`;
    } catch (e) { /* shown in the panel */ }
  }
  save() {
    const blob = new Blob([new Uint8Array(this.read)], { type: "application/octet-stream" });
    const a = el("a", { href: URL.createObjectURL(blob), download: `eeprom-${hexByte(this.address)}.bin` });
    document.body.append(a); a.click(); a.remove();
  }
  async load() {
    const file = this.fileInput.files[0];
    if (!file) return;
    const data = new Uint8Array(await file.arrayBuffer());
    this.fileInput.value = "";
    if (data.length === 0 || data.length > 16) { this.error.textContent = `${file.name} holds ${data.length} bytes; the EEPROM has 16`; return; }
    data.forEach((b, i) => { this.cells[i].value = hexByte(b); this.mark(i); });
    this.status.textContent = `loaded ${file.name}: press "Write changed bytes"`;
  }
}

const panelClasses = { DS1631: ThermometerPanel, DS1775: ThermometerPanel, ADS1100: ConverterPanel,
                       MCP23016: Mcp23016Panel, PCF8574A: Pcf8574aPanel, "24xx00": EepromPanel };

function showPanels(list) {
  const container = $("#chip-panels");
  const wanted = new Set(list.map((d) => d.address));
  for (const [address, panel] of panels)
    if (!wanted.has(address) || list.find((d) => d.address === address).chip !== panel.chip) {
      panel.root.remove();
      panels.delete(address);
    }
  for (const d of list) {
    if (panels.has(d.address)) continue;
    const Kind = panelClasses[d.chip];
    const panel = new Kind(d);
    panels.set(d.address, panel);
    if (d.last && (d.last.value || d.last.error)) panel.reading(d.last);
  }
  for (const d of list) container.append(panels.get(d.address).root);  // in address order
  $("#no-chips").hidden = list.length > 0;
}

// ---- any address -------------------------------------------------------------------------------

function showConsoleFields() {
  const op = $("#console-op").value;
  for (const label of document.querySelectorAll("#console-form label[class]"))
    label.hidden = !label.classList.contains("for-" + op);
}
$("#console-op").addEventListener("change", showConsoleFields);
showConsoleFields();

$("#console-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const op = $("#console-op").value;
  const request = { op, address: $("#console-address").value.trim(), register: $("#console-register").value.trim(),
                    width: $("#console-width").value, value: $("#console-value").value.trim(),
                    messages: $("#console-messages").value };
  const out = $("#console-output");
  out.textContent = "";
  try {
    const r = await post("/api/console", request, $("#console-error"));
    // The server writes the output as the Linux I2C tools print it (i2cget, i2cdump, i2ctransfer).
    if (op === "set") out.textContent = "written";
    else out.textContent = r.text || "done";
  } catch (e) { /* shown under the form */ }
});

// ---- the simulated bench -----------------------------------------------------------------------

function showSimulator() {
  $("#simulator").hidden = false;
  const box = $("#sim-controls");
  const error = $("#sim-error");
  const send = (request) => post("/api/sim", request, error).catch(() => {});
  const row = (label, input, make) => el("div", { class: "fields" }, el("label", {}, label, input),
    el("button", { type: "button", text: "Set", onclick: () => send(make()) }));
  const t48 = el("input", { type: "number", step: "0.5", value: "25", id: "sim-temperature-48", size: 6 });
  const t49 = el("input", { type: "number", step: "0.5", value: "25", id: "sim-temperature-49", size: 6 });
  const vin = el("input", { type: "number", step: "0.01", value: "1.0", id: "sim-volts-4a", size: 6 });
  const levels = el("input", { value: "0xFF", id: "sim-levels-38", size: 5 });
  box.append(
    row("DS1631 @ 0x48 °C ", t48, () => ({ action: "temperature", address: 0x48, value: Number(t48.value) })),
    row("DS1775 @ 0x49 °C ", t49, () => ({ action: "temperature", address: 0x49, value: Number(t49.value) })),
    row("ADS1100 @ 0x4A input V ", vin, () => ({ action: "volts", address: 0x4a, value: Number(vin.value) })),
    row("PCF8574A @ 0x38 outside levels ", levels, () => ({ action: "levels", address: 0x38, value: parseInt(levels.value, 16) })),
    el("div", { class: "fields" },
      el("button", { type: "button", id: "sim-unplug", text: "Unplug the bridge", onclick: () => send({ action: "hangUp" }) }),
      el("button", { type: "button", id: "sim-plug", text: "Plug it in again", onclick: () => send({ action: "reconnect" }) })));
}

// ---- the trace ---------------------------------------------------------------------------------

const trace = { entries: [], paused: false, held: [] };
const traceKeep = 2000, traceShown = 400;

function traceRow(e) {
  // The server keeps the first bytes of each message and its length.
  const shown = (m) => {
    const bytes = m.bytes.map(hexByte).join(" ") || "(no data)";
    return m.length > m.bytes.length ? `${bytes} … (${m.length} bytes)` : bytes;
  };
  let messages = e.messages.map((m) => `${m.dir} ${hex2(m.address)}: ${shown(m)}`).join(" | ");
  if (e.messages_total > e.messages.length) messages += ` | … (${e.messages_total} messages)`;
  return el("tr", { class: e.ack === "ACK" ? "" : "nack", title: e.error || "" },
    el("td", { text: e.time.slice(11, 23) }), el("td", { text: messages }),
    el("td", { text: e.ack === "ACK" ? "ACK" : e.ack === "NACK" ? "NACK" : "error" }), el("td", { text: String(e.us) }));
}

function addTrace(e) {
  trace.entries.push(e);
  if (trace.entries.length > traceKeep) trace.entries.shift();
  if (trace.paused) {
    trace.held.push(e);
    if (trace.held.length > traceKeep) trace.held.shift();
    $("#trace-note").textContent = `paused: ${trace.held.length} new`;
    return;
  }
  const body = $("#trace-table tbody");
  body.prepend(traceRow(e));
  while (body.rows.length > traceShown) body.deleteRow(body.rows.length - 1);
}

$("#trace-pause").addEventListener("click", () => {
  trace.paused = !trace.paused;
  $("#trace-pause").textContent = trace.paused ? "Resume" : "Pause";
  $("#trace-pause").classList.toggle("on", trace.paused);
  if (!trace.paused) {
    const held = trace.held; trace.held = [];
    $("#trace-note").textContent = "";
    const body = $("#trace-table tbody");
    for (const e of held) body.prepend(traceRow(e));
    while (body.rows.length > traceShown) body.deleteRow(body.rows.length - 1);
  }
});
$("#trace-clear").addEventListener("click", () => { trace.entries = []; trace.held = []; $("#trace-table tbody").textContent = ""; });
$("#trace-export").addEventListener("click", () => {
  const blob = new Blob([trace.entries.map((e) => JSON.stringify(e)).join("\n") + "\n"], { type: "application/x-ndjson" });
  const a = el("a", { href: URL.createObjectURL(blob), download: "kalo-trace.jsonl" });
  document.body.append(a); a.click(); a.remove();
});

// ---- start -------------------------------------------------------------------------------------

function loadChartJs() {
  return new Promise((resolve) => {
    const s = el("script", { src: "/static/chart.js" });
    s.addEventListener("load", resolve);
    s.addEventListener("error", resolve);  // the page draws the charts itself
    document.head.append(s);
  });
}

function listen() {
  const events = new EventSource("/api/events");
  events.addEventListener("bridge", (m) => showBridge(JSON.parse(m.data)));
  events.addEventListener("scan", (m) => showScan(JSON.parse(m.data)));
  events.addEventListener("panels", (m) => showPanels(JSON.parse(m.data)));
  events.addEventListener("chip", (m) => {
    const r = JSON.parse(m.data);
    const panel = panels.get(r.address);
    if (panel && panel.chip === r.chip) panel.reading(r);
  });
  events.addEventListener("trace", (m) => addTrace(JSON.parse(m.data)));
  events.addEventListener("dropped", (m) => { $("#trace-note").textContent = `${m.data} events lost: this page fell behind`; });
  events.addEventListener("open", () => { document.body.dataset.live = "1"; });
  events.addEventListener("error", () => {
    document.body.dataset.live = "0";
    $("#bridge-status").textContent = "panel server unreachable";
    $("#bridge-status").className = "badge bad";
  });
  // After the stream is (re)opened the state is read afresh, so nothing in between is missed.
  events.addEventListener("open", () => refresh().catch(() => {}));
}

async function refresh() {
  const response = await fetch("/api/state", { credentials: "same-origin" });
  if (!response.ok) throw new Error(await response.text());
  const state = await response.json();
  showBridge(state.bridge);
  if (state.scan.time) showScan(state.scan);
  showPanels(state.panels);
  if (state.simulator && $("#simulator").hidden) showSimulator();
  if (trace.entries.length === 0) state.trace.forEach(addTrace);
  return state;
}

(async () => {
  const response = await fetch("/api/state", { credentials: "same-origin" });
  const state = await response.json();
  if (state.chartJs) await loadChartJs();
  document.body.dataset.charts = window.Chart ? "chart.js" : "canvas";
  listen();
})();
