// The bench panel's page: the bus map, a panel per chip, any address, the simulator's controls
// and the trace. Values arrive by server-sent events (/api/events); every change is a POST with
// the token in the X-Kalo-Token header.
"use strict";

const token = document.querySelector('meta[name="kalo-token"]').content;
const $ = (selector, root = document) => root.querySelector(selector);
const hex2 = (v) => "0x" + v.toString(16).toUpperCase().padStart(2, "0");
const hexByte = (v) => v.toString(16).padStart(2, "0");
// Every time the page shows, in one form: the browser's local time, 24 hours, to the millisecond
// ("21:29:17.477"), whatever the browser's locale would make of it.
const clockTime = (time) => {
  const d = new Date(time);
  const two = (n) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
};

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
  // One line for a run of addresses with the same candidates, one of which answers at several
  // addresses of its own (a memory that fills eight; a 4 KiB EEPROM strapped to one of them is
  // its alternative).
  const namesAt = (a) => ((scan.labels || {})[a] || []).join(" / ") || "unknown";
  const filling = new Set(scan.filling || []);
  const fills = (a) => ((scan.labels || {})[a] || []).some((n) => filling.has(n));
  const addresses = scan.addresses || [];
  for (let i = 0; i < addresses.length;) {
    let j = i;
    while (fills(addresses[i]) && j + 1 < addresses.length && addresses[j + 1] === addresses[j] + 1 &&
           namesAt(addresses[j + 1]) === namesAt(addresses[i])) j++;
    const span = j > i ? `${hex2(addresses[i])}–${hex2(addresses[j])}` : hex2(addresses[i]);
    legend.append(el("li", { "data-address": addresses[i], text: `${span}  ${namesAt(addresses[i])}` }));
    i = j + 1;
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
    // Two boxes: a reading's error goes with the next reading; an action's refusal stays until
    // the user acts again (the next POST from this panel clears it).
    this.readingError = el("div", { class: "error reading-error" });
    this.error = el("div", { class: "error action-error" });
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
    this.root.append(head, this.body, this.readingError, this.error);
  }
  configure(request) {
    return post("/api/panel", Object.assign({ address: this.address }, request), this.error).catch(() => {});
  }
  // A change to the chip. `field`, the input the value came from, keeps what the user typed
  // while the change is under way and, if it is refused, while the refusal stands, so that the
  // message and the value it speaks of stay together: a reading that comes meanwhile does not
  // put the chip's value in its place.
  act(request, field) {
    this.heldField = field || null;
    return post("/api/chip", Object.assign({ address: this.address }, request), this.error)
      .then((result) => { if (this.heldField === field) this.heldField = null; return result; });
  }
  // Whether a reading may write its value into this input: not while the user types in it, nor
  // while it holds a value sent or refused.
  mayFill(input) {
    return document.activeElement !== input && this.heldField !== input;
  }
  reading(r) {
    this.root.classList.toggle("stale", !!r.error);
    this.readingError.textContent = r.error ? r.error.text : "";
    if (!r.error) this.update(r.value, r.time);
  }
  update() {}
}

function numberInput(value, step) {
  return el("input", { type: "number", step, value, style: null, size: 6, class: "number" });
}

// A select of a field's values: the names the chip layer's table gives them, else the numbers
// its width holds.
function fieldSelect(field, onChange) {
  const select = el("select", { "data-field": field.name, title: field.description });
  const values = field.values.length > 0 ? field.values
    : [...Array(1 << field.width).keys()].map((v) => ({ value: v, name: String(v) }));
  for (const v of values) select.append(el("option", { value: v.value, text: v.name }));
  select.addEventListener("change", () => onChange(field.name, Number(select.value)));
  return select;
}

const seriesColors = ["#2563eb", "#7c3aed"];
const limitColors = ["#dc2626", "#d97706"];

// A chip that measures, drawn from what its type declares (the chip layer's description): a chart
// of what it measures, its limits on the chart with inputs to set them, its settings, a select
// for each field it lets be written, the state of the others, and the commands it takes.
class MeasuringPanel extends ChipPanel {
  constructor(d) {
    super(d);
    const t = d.description;
    this.registers = t.registers;
    // A moment (Unix seconds) is shown as a date and time, not charted.
    this.moments = t.measurements.filter((m) => m.quantity === "timestamp");
    this.measured = t.measurements.filter((m) => m.quantity && m.quantity !== "timestamp");
    this.beside = t.measurements.filter((m) => !m.quantity);  // raw values, shown in words
    this.limits = t.limits;
    this.unit = this.measured.length > 0 ? this.measured[0].unit : "";
    this.readingText = el("div", { class: "reading", text: "…" });
    this.body.append(this.readingText);
    // A chart for each unit (a BME280's °C, hPa and %RH do not share an axis), each with the
    // limits of its measurements; the first is the panel's own ("canvas.chart").
    const units = [...new Set(this.measured.map((m) => m.unit))];
    this.charts = units.map((unit) => {
      const measured = this.measured.filter((m) => m.unit === unit);
      const names = new Set(measured.map((m) => m.name));
      const canvas = el("canvas", { class: "chart", "data-unit": unit });
      this.body.append(el("div", { class: units.length > 1 ? "chart-box small" : "chart-box" }, canvas));
      return {
        measured,
        limits: this.limits.filter((l) => names.has(l.measurement)),
        chart: new LiveChart(canvas, {
          series: measured.map((m, i) => ({ key: m.name, label: m.title, color: seriesColors[i % 2] })),
          limits: this.limits.filter((l) => names.has(l.measurement))
            .map((l, i) => ({ key: l.name, label: l.title, color: limitColors[i % 2] })),
          unit,
        }),
      };
    });
    this.limitInputs = {};
    if (this.limits.length > 0) {
      const limits = el("div", { class: "fields" });
      for (const l of this.limits) {
        const input = numberInput("", String(l.step));
        input.dataset.limit = l.name;
        this.limitInputs[l.name] = input;
        // The value as typed: the server reads it as every typed number is read.
        // A limit's name, input, unit and Set stay on one line together.
        limits.append(el("span", { class: "limit" },
          el("label", { title: l.title }, l.title + " ", input, " " + this.unitOf(l.measurement)),
          el("button", { type: "button", text: "Set", onclick: () => this.act({ action: "write", register: l.register, value: input.value }, input).catch(() => {}) })));
      }
      this.body.append(limits);
    }
    this.selects = [];
    this.flags = [];
    for (const r of t.registers.filter((x) => x.encoding === "fields")) {
      const fields = el("div", { class: "fields", "data-register": r.name });
      const set = (name, value) => this.act({ action: "configure", register: r.name, fields: { [name]: value } }).catch(() => {});
      for (const f of r.fields) {
        if (r.writable && f.writable) {
          const select = fieldSelect(f, set);
          this.selects.push({ register: r.name, field: f.name, select });
          fields.append(el("label", {}, f.name.replace(/_/g, " ") + " ", select));
        } else {
          const flag = el("span", { class: "muted flag", "data-field": f.name, title: f.description });
          this.flags.push({ register: r.name, field: f, flag });
          fields.append(flag);
        }
      }
      this.body.append(fields);
    }
    this.settingInputs = {};
    for (const s of t.settings) {
      const input = numberInput(d.settings[s.name], "0.01");
      input.dataset.setting = s.name;
      this.settingInputs[s.name] = input;
      this.body.append(el("div", { class: "fields" }, el("span", { class: "limit" }, el("label", { title: s.description }, s.title + " ", input, " " + s.unit),
        el("button", { type: "button", text: "Set " + s.title, onclick: () => this.configure({ settings: { [s.name]: input.value } }) }))));
    }
    // Pins beside the measurements: their levels, and a toggle for each that may be driven.
    this.pins = t.pins;
    if (this.pins) {
      this.pinLeds = ledRow(this.pins.name, this.pins.count);
      this.pinToggles = this.pins.drivable
        ? toggleRow(this.pins.name, (pin, value) => this.act({ action: "pin", pin, value }).catch(() => {}), this.pins.count) : null;
      this.body.append(el("div", { class: "register", "data-register": this.pins.name },
        el("span", { class: "name", text: this.pins.name }),
        el("div", { class: "bits" }, this.pinLeds.row, this.pinToggles ? this.pinToggles.row : null)));
    }
    if (t.commands.length > 0)
      this.body.append(el("div", { class: "fields" }, ...t.commands.map((c) =>
        el("button", { type: "button", class: c.name, text: c.title, title: c.description, onclick: () => this.act({ action: c.name }).catch(() => {}) }))));
  }
  unitOf(measurement) {
    const m = this.measured.find((x) => x.name === measurement);
    return m ? m.unit : this.unit;
  }
  update(v, time) {
    const regs = v.registers;
    const vals = v.values;
    const config = this.registers.find((r) => r.encoding === "fields");
    const configText = config && regs[config.name] ? ` · ${config.name} ${hex2(regs[config.name].raw)}` : "";
    const words = [];
    for (const m of this.moments)
      if (vals[m.name]) words.push(`${m.title} ${new Date(vals[m.name].value * 1000).toISOString().replace(".000Z", "Z")}`);
    for (const m of this.beside) if (vals[m.name]) words.push(`${m.name} ${vals[m.name].value}`);
    for (const l of this.limits) if (vals[l.name]) words.push(`${l.title} ${vals[l.name].value} ${this.unitOf(l.measurement)}`);
    const shown = this.measured.filter((m) => vals[m.name]);
    this.readingText.replaceChildren(shown.map((m) => `${vals[m.name].value.toFixed(4)} ${m.unit}`).join(" · ") + " ",
      el("small", { text: words.join(" · ") + configText }));
    for (const c of this.charts) {
      const series = {};
      for (const m of c.measured) if (vals[m.name]) series[m.name] = vals[m.name].value;
      const limits = {};
      for (const l of c.limits) if (vals[l.name]) limits[l.name] = vals[l.name].value;
      c.chart.push(time, series, limits);
    }
    for (const l of this.limits)
      if (vals[l.name] && this.mayFill(this.limitInputs[l.name])) this.limitInputs[l.name].value = vals[l.name].value;
    if (this.pins && vals[this.pins.name]) {
      this.pinLeds.set(vals[this.pins.name].value);
      // Where the latch cannot be read, the pins stand for it.
      const latch = vals[this.pins.latch || this.pins.name];
      if (this.pinToggles && latch) this.pinToggles.set(latch.value);
    }
    for (const [name, input] of Object.entries(this.settingInputs))
      if (v.settings && v.settings[name] !== undefined && this.mayFill(input)) input.value = v.settings[name];
    for (const s of this.selects)
      if (regs[s.register] && this.mayFill(s.select)) s.select.value = String(regs[s.register].fields[s.field]);
    for (const f of this.flags) {
      if (!regs[f.register]) continue;
      const value = regs[f.register].fields[f.field.name];
      const named = f.field.values.find((x) => x.value === value);
      f.flag.textContent = `${f.field.name.toUpperCase()} ${named ? named.name : value}`;
    }
  }
}

function ledRow(name, count = 8) {
  const leds = [];
  const row = el("span", { class: "pins" });
  for (let bit = count - 1; bit >= 0; bit--) {
    const led = el("span", { class: "led", "data-bit": bit, title: `${name} bit ${bit}` });
    leds[bit] = led;
    row.append(led);
  }
  return { row, set: (value) => leds.forEach((l, bit) => l.classList.toggle("on", ((value >> bit) & 1) === 1)) };
}

function toggleRow(name, onToggle, count = 8) {
  const buttons = [];
  const row = el("span", { class: "pins" });
  for (let bit = count - 1; bit >= 0; bit--) {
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
      b.textContent = on ? "1" : "0";
    }),
  };
}

// A chip of byte registers (the expanders), drawn from its register table: a row for each
// register with its bits lit, and for one that may be written a toggle per bit (the server
// changes a bit the way the chip needs: through the latch, or as the pins read).
class RegistersPanel extends ChipPanel {
  constructor(d) {
    super(d);
    this.rows = [];
    // The first registers the type lists (an expander's pins and latches) are shown; the rest
    // are folded away, so that a chip of twelve registers does not fill the screen.
    const shownAtFirst = 4;
    const registers = d.registers.filter((x) => x.size === 1 && (x.encoding === "byte" || x.encoding === "fields"));
    const more = el("details", { class: "more-registers" },
      el("summary", { class: "muted", text: `${registers.length - shownAtFirst} more registers` }));
    registers.forEach((r, i) => {
      const leds = ledRow(r.name);
      const toggles = r.writable ? toggleRow(r.name, (bit, value) => this.act({ action: "bit", register: r.name, bit, value }).catch(() => {})) : null;
      this.rows.push({ name: r.name, leds, toggles });
      (i < shownAtFirst ? this.body : more).append(el("div", { class: "register", "data-register": r.name, title: r.description },
        el("span", { class: "name", text: r.name }),
        el("div", { class: "bits" }, leds.row, toggles ? toggles.row : null)));
    });
    this.text = el("div", { class: "muted" });
    // Every register's value in a line, with the folded ones where there are any.
    if (registers.length > shownAtFirst) this.body.append(more);
    (registers.length > shownAtFirst ? more : this.body).append(this.text);
  }
  update(v) {
    const regs = v.registers;
    for (const row of this.rows) {
      if (!regs[row.name]) continue;
      row.leds.set(regs[row.name].raw);
      if (row.toggles) row.toggles.set(regs[row.name].raw);
    }
    this.text.textContent = Object.entries(regs).map(([k, x]) => `${k} ${hex2(x.raw)}`).join("  ");
  }
}

// The memory: a cell per byte it holds (as many as its first reading brings).
class EepromPanel extends ChipPanel {
  constructor(d) {
    super(d);
    this.read = [];
    this.cells = [];
    this.grid = el("div", { class: "hex" });
    const grid = this.grid;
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
  makeCells(count) {
    for (let i = this.cells.length; i < count; i++) {
      const input = el("input", { class: "hex-cell", "data-offset": i, maxlength: 2, title: `byte ${hex2(i)}` });
      input.addEventListener("input", () => this.mark(i));
      this.cells.push(input);
      this.grid.append(input);
    }
  }
  update(v, time) {
    // A write's reading comes twice, in the write's answer and by the stream: shown once.
    if (time !== this.shownTime) {
      this.shownTime = time;
      this.makeCells(v.contents.length);
      this.read = v.contents;
      v.contents.forEach((b, i) => { this.cells[i].value = hexByte(b); this.mark(i); });
    }
    const at = clockTime(time);
    this.status.textContent = this.written && this.written.time === time
      ? `wrote ${this.written.count} byte(s), read back ${at}` : "read " + at;
  }
  async write() {
    const bytes = [];
    for (let i = 0; i < this.cells.length; i++) {
      const value = this.value(i);
      if (Number.isNaN(value)) { this.error.textContent = `byte ${hex2(i)}: '${this.cells[i].value}' is not a hex byte`; return; }
      if (value !== this.read[i]) bytes.push({ offset: i, value });
    }
    if (bytes.length === 0) { this.status.textContent = "nothing changed"; return; }
    try {
      const result = await this.act({ action: "write", bytes });
      // The reading it was read back in comes by the event stream too, before or after this
      // answer: whichever is first shows it, and the status names the write for that reading.
      this.written = { count: result.written, time: result.reading.time };
      this.status.textContent = `wrote ${result.written} byte(s)`;
      this.reading(result.reading);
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
    const size = this.cells.length;
    if (data.length === 0 || data.length > size) { this.error.textContent = `${file.name} holds ${data.length} bytes; the chip holds ${size}`; return; }
    data.forEach((b, i) => { this.cells[i].value = hexByte(b); this.mark(i); });
    this.status.textContent = `loaded ${file.name}: press "Write changed bytes"`;
  }
}

// The panel for a chip, by what its type declares: a memory's, a measuring chip's, else one of
// its registers.
function panelClass(d) {
  if (d.description.memory) return EepromPanel;
  if (d.description.measurements.length > 0) return MeasuringPanel;
  return RegistersPanel;
}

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
    const Kind = panelClass(d);
    const panel = new Kind(d);
    panels.set(d.address, panel);
    if (d.last && (d.last.value || d.last.error)) panel.reading(d.last);
  }
  // What measures first (its chart is what a bench is watched for), then the chips of
  // registers, then memories; by address within each.
  const rank = (d) => ({ [MeasuringPanel.name]: 0, [RegistersPanel.name]: 1, [EepromPanel.name]: 2 })[panelClass(d).name];
  const ordered = [...list].sort((a, b) => rank(a) - rank(b) || a.address - b.address);
  for (const d of ordered) container.append(panels.get(d.address).root);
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
  const rows = el("div");
  const inputs = new Map();  // "quantity-address" -> its field
  const units = { degC: "°C" };
  // A sensed value as its field shows it: pins as bits in hex, the rest as it is.
  const shown = (s) => s.whole ? "0x" + s.value.toString(16).toUpperCase().padStart(s.maximum > 0xFF ? 4 : 2, "0") : String(s.value);
  // The fields are what the simulator says its chips sense, read at the start and after every
  // change: a row for each, made the first time it is heard of.
  const fill = (state) => {
    for (const s of state.sensed || []) {
      const key = `${s.quantity}-${hexByte(s.address)}`;
      let input = inputs.get(key);
      if (!input) {
        input = el("input", { id: "sim-" + key, size: 6 });
        inputs.set(key, input);
        const unit = s.unit ? " " + (units[s.unit] || s.unit) : "";
        // The value as typed: the server reads it as every typed number is read.
        rows.append(el("div", { class: "fields" }, el("label", {}, `${s.chip} @ ${hex2(s.address)} ${s.quantity}${unit} `, input),
          el("button", { type: "button", text: "Set", onclick: () => send({ action: "sense", address: s.address, quantity: s.quantity, value: input.value.trim() }) })));
      }
      if (document.activeElement !== input) input.value = shown(s);
    }
  };
  const send = (request) => post("/api/sim", request, error).then(fill).catch(() => {});
  box.append(rows,
    el("div", { class: "fields" },
      el("button", { type: "button", id: "sim-unplug", text: "Unplug the bridge", onclick: () => send({ action: "hangUp" }) }),
      el("button", { type: "button", id: "sim-plug", text: "Plug it in again", onclick: () => send({ action: "reconnect" }) })));
  send({ action: "inspect" });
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
    el("td", { text: clockTime(e.time), title: e.time }), el("td", { text: messages }),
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
  // ?snapshot: the page as it is now, drawn once without the event stream, so that a headless
  // browser's --screenshot (with --virtual-time-budget) sees it whole and then finds it idle.
  if (new URLSearchParams(location.search).has("snapshot")) {
    await refresh().catch(() => {});
    document.body.dataset.snapshot = "1";
    return;
  }
  listen();
})();
