// Live charts of the last few minutes of readings: with Chart.js (Debian's libjs-chart.js, served
// by the panel) when the page could load it, otherwise drawn here on the canvas.
"use strict";

class LiveChart {
  // series: [{key, label, color}] drawn as lines of readings; limits: [{key, label, color}]
  // drawn dashed (thresholds); unit: the axis text.
  constructor(canvas, { series, limits = [], unit = "", keep = 240 }) {
    this.canvas = canvas;
    this.series = series;
    this.limits = limits;
    this.unit = unit;
    this.keep = keep;
    this.points = [];  // {t, values: {key: number}}
    this.limitValues = {};
    this.chart = null;
    if (window.Chart) this.makeChartJs();
    else this.observeSize();
  }

  push(time, values, limitValues = {}) {
    this.points.push({ t: time, values });
    if (this.points.length > this.keep) this.points.shift();
    this.limitValues = limitValues;
    const first = this.series[0].key;
    if (values[first] !== undefined) this.canvas.dataset.last = String(values[first]);
    this.canvas.dataset.points = String(this.points.length);
    this.draw();
  }

  makeChartJs() {
    const datasets = this.series.map((s) => ({
      label: s.label, borderColor: s.color, backgroundColor: s.color, data: [],
      pointRadius: 0, borderWidth: 2, tension: 0.2,
    }));
    for (const l of this.limits)
      datasets.push({ label: l.label, borderColor: l.color, data: [], pointRadius: 0,
                      borderWidth: 1.5, borderDash: [6, 4] });
    this.chart = new window.Chart(this.canvas.getContext("2d"), {
      type: "line",
      data: { datasets },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, parsing: false,
        scales: {
          x: { type: "linear", title: { display: true, text: "seconds" },
               ticks: { maxTicksLimit: 6 } },
          y: { title: { display: true, text: this.unit } },
        },
        plugins: { legend: { labels: { boxWidth: 12 } } },
      },
    });
  }

  observeSize() {
    if (!window.ResizeObserver) return;
    new ResizeObserver(() => this.draw()).observe(this.canvas);
  }

  draw() {
    if (this.points.length === 0) return;
    const t0 = this.points[this.points.length - 1].t;
    const x = (p) => (p.t - t0) / 1000;
    if (this.chart) {
      this.series.forEach((s, i) => {
        this.chart.data.datasets[i].data = this.points
          .filter((p) => p.values[s.key] !== undefined)
          .map((p) => ({ x: x(p), y: p.values[s.key] }));
      });
      const from = x(this.points[0]);
      this.limits.forEach((l, i) => {
        const v = this.limitValues[l.key];
        this.chart.data.datasets[this.series.length + i].data =
          v === undefined ? [] : [{ x: from, y: v }, { x: 0, y: v }];
      });
      this.chart.update("none");
      return;
    }
    this.drawCanvas(t0);
  }

  drawCanvas(t0) {
    const c = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const w = c.clientWidth, h = c.clientHeight;
    if (w === 0 || h === 0) return;
    if (c.width !== Math.round(w * ratio)) c.width = Math.round(w * ratio);
    if (c.height !== Math.round(h * ratio)) c.height = Math.round(h * ratio);
    const g = c.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    const values = [];
    for (const p of this.points) for (const s of this.series)
      if (p.values[s.key] !== undefined) values.push(p.values[s.key]);
    for (const l of this.limits)
      if (this.limitValues[l.key] !== undefined) values.push(this.limitValues[l.key]);
    let lo = Math.min(...values), hi = Math.max(...values);
    if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
    const pad = (hi - lo) * 0.1; lo -= pad; hi += pad;
    const left = 48, right = 8, top = 18, bottom = 18;
    const span = Math.max(1, (t0 - this.points[0].t) / 1000);
    const px = (t) => left + (w - left - right) * (1 - (t0 - t) / 1000 / span);
    const py = (v) => top + (h - top - bottom) * (1 - (v - lo) / (hi - lo));
    g.font = "11px system-ui, sans-serif";
    g.strokeStyle = "#e5e7eb"; g.fillStyle = "#6b7482"; g.lineWidth = 1;
    for (let i = 0; i <= 4; i++) {
      const v = lo + ((hi - lo) * i) / 4, y = py(v);
      g.beginPath(); g.moveTo(left, y); g.lineTo(w - right, y); g.stroke();
      g.fillText(v.toFixed(Math.abs(hi - lo) < 1 ? 3 : 1), 2, y + 4);
    }
    g.fillText(`-${span.toFixed(0)} s`, left, h - 4);
    g.fillText(this.unit, left, 12);
    this.limits.forEach((l, index) => {
      const v = this.limitValues[l.key];
      if (v === undefined) return;
      g.strokeStyle = l.color; g.setLineDash([6, 4]); g.lineWidth = 1.5;
      g.beginPath(); g.moveTo(left, py(v)); g.lineTo(w - right, py(v)); g.stroke();
      // Side by side, so that two thresholds close together stay readable.
      g.setLineDash([]); g.fillStyle = l.color;
      g.fillText(l.label, w - right - 60 - 60 * index, py(v) - 3);
    });
    let legendX = left + 40;
    for (const s of this.series) {
      g.strokeStyle = s.color; g.lineWidth = 2; g.beginPath();
      let started = false;
      for (const p of this.points) {
        const v = p.values[s.key];
        if (v === undefined) continue;
        if (!started) { g.moveTo(px(p.t), py(v)); started = true; } else g.lineTo(px(p.t), py(v));
      }
      g.stroke();
      g.fillStyle = s.color; g.fillText(s.label, legendX, 12); legendX += 12 + g.measureText(s.label).width;
    }
  }
}

window.LiveChart = LiveChart;
