// The timeline's markers (a kill or a death at each tick it happened) and
// the charts of every player's kills and energy over the recorded ticks.
import { playerColour } from './colours.js';
import { recordKey, rulesKey } from './record_format.js';

// Each canvas's size on the page, kept by a ResizeObserver: reading
// clientWidth in every frame would force the page's layout there and then.
const pageSizes = new WeakMap();
const resizes = new ResizeObserver((entries) => {
  for (const entry of entries) {
    pageSizes.set(entry.target, [entry.contentRect.width, entry.contentRect.height]);
  }
});

function fitCanvas(canvas) {
  if (!pageSizes.has(canvas)) {
    pageSizes.set(canvas, [canvas.clientWidth, canvas.clientHeight]);
    resizes.observe(canvas);
  }
  const [pageWidth, pageHeight] = pageSizes.get(canvas);
  const width = Math.max(1, Math.round(pageWidth * devicePixelRatio));
  const height = Math.max(1, Math.round(pageHeight * devicePixelRatio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  return [width, height];
}

export function drawMarkers(canvas, recording) {
  const [width, height] = fitCanvas(canvas);
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, width, height);
  const span = Math.max(1, recording.length - 1);
  for (const marker of recording.markers) {
    const x = (marker.index / span) * (width - 1);
    if (marker.kind === 'kill') {
      ctx.fillStyle = playerColour(recording.players.get(marker.shooter)?.order ?? 0);
      ctx.fillRect(x - 1, 0, 2, height / 2);
    }
    ctx.fillStyle = marker.kind === 'kill' ? '#ffffff' : '#ffb347';
    ctx.fillRect(x - 1, height / 2, 2, height / 2);
  }
}

// The charts' lines change only when ticks are added, the followed player
// changes or the canvas is resized, so they are redrawn only then; the
// cursor at the shown tick is an element over the canvas, moved every frame.
// A live game adds a tick many times a second: its lines are redrawn at most
// every liveRedrawMs.
const liveRedrawMs = 250;
const drawn = new WeakMap(); // canvas -> { key, recording, length, drawnAt }

// Two charts side by side: kills (left) and energy (right), one line per
// player; the followed player's line is thicker; a cursor at index.
export function drawCharts(canvas, recording, index, followed) {
  const [width, height] = fitCanvas(canvas);
  const layout = chartLayout(recording, width, height);
  const key = `${width}x${height} ${followed} ${layout.map((chart) => chart.top).join(',')}`;
  let last = drawn.get(canvas);
  const now = performance.now();
  if (!last || last.key !== key || last.recording !== recording ||
      (last.length !== recording.length && now - last.drawnAt >= liveRedrawMs)) {
    drawLines(canvas.getContext('2d'), recording, layout, width, height, followed);
    last = { key, recording, length: recording.length, drawnAt: now };
    drawn.set(canvas, last);
  }
  const cursors = canvas.parentElement.querySelectorAll('.cursor');
  layout.forEach((chart, i) => {
    if (!cursors[i]) return;
    const x = Math.min(index, last.length - 1);
    cursors[i].style.left = `${(chart.xAt(x, last.length) - 0.5) / devicePixelRatio}px`;
  });
}

function chartLayout(recording, width, height) {
  const gap = 16 * devicePixelRatio;
  const half = (width - gap) / 2;
  const pad = 14 * devicePixelRatio;
  const plotHeight = height - pad - 2;
  const spawnEnergy = recording.header[recordKey.rules]?.[rulesKey.spawnEnergy] ?? 1000;
  return [
    { left: 0, series: recording.kills, top: Math.max(1, recording.maxKills), title: 'kills' },
    { left: half + gap, series: recording.energy, top: spawnEnergy, title: 'energy' },
  ].map((chart) => ({
    ...chart, half, pad, plotHeight,
    xAt: (i, ticks) => chart.left + (i / Math.max(1, ticks - 1)) * half,
    yAt: (v) => pad + plotHeight * (1 - v / chart.top),
  }));
}

function drawLines(ctx, recording, layout, width, height, followed) {
  ctx.clearRect(0, 0, width, height);
  const ticks = recording.length;
  ctx.font = `${11 * devicePixelRatio}px system-ui, sans-serif`;
  for (const chart of layout) {
    ctx.strokeStyle = '#2a3040';
    ctx.lineWidth = 1;
    ctx.strokeRect(chart.left + 0.5, chart.pad + 0.5, chart.half - 1, chart.plotHeight - 1);
    ctx.fillStyle = '#7d8799';
    ctx.fillText(`${chart.title} (max ${Math.round(chart.top)})`, chart.left + 4, chart.pad - 3);
    // At most about one point per pixel.
    const stride = Math.max(1, Math.floor(ticks / chart.half));
    for (const [id, values] of chart.series) {
      const path = new Path2D();
      let drawing = false;
      for (let i = 0; i < ticks; i += stride) {
        const value = values[i];
        if (value === undefined) {
          drawing = false;
          continue;
        }
        if (drawing) path.lineTo(chart.xAt(i, ticks), chart.yAt(value));
        else path.moveTo(chart.xAt(i, ticks), chart.yAt(value));
        drawing = true;
      }
      ctx.strokeStyle = playerColour(recording.players.get(id).order);
      ctx.lineWidth = (id === followed ? 3 : 1.2) * devicePixelRatio;
      ctx.stroke(path);
    }
  }
}
