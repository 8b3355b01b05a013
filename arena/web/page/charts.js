// The timeline's markers (a kill or a death at each tick it happened) and
// the charts of every player's kills and energy over the recorded ticks.
import { playerColour } from './colours.js';

function fitCanvas(canvas) {
  const width = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio));
  const height = Math.max(1, Math.round(canvas.clientHeight * devicePixelRatio));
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

// Two charts side by side: kills (left) and energy (right), one line per
// player; the followed player's line is thicker; a cursor at index.
export function drawCharts(canvas, recording, index, followed) {
  const [width, height] = fitCanvas(canvas);
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, width, height);
  const gap = 16 * devicePixelRatio;
  const half = (width - gap) / 2;
  const spawnEnergy = recording.header.Rules?.SpawnEnergy ?? 1000;
  const charts = [
    { left: 0, series: recording.kills, top: Math.max(1, recording.maxKills), title: 'kills' },
    { left: half + gap, series: recording.energy, top: spawnEnergy, title: 'energy' },
  ];
  const ticks = recording.length;
  const pad = 14 * devicePixelRatio;
  ctx.font = `${11 * devicePixelRatio}px system-ui, sans-serif`;
  for (const chart of charts) {
    const plotHeight = height - pad - 2;
    const xAt = (i) => chart.left + (i / Math.max(1, ticks - 1)) * half;
    const yAt = (v) => pad + plotHeight * (1 - v / chart.top);
    ctx.strokeStyle = '#2a3040';
    ctx.lineWidth = 1;
    ctx.strokeRect(chart.left + 0.5, pad + 0.5, half - 1, plotHeight - 1);
    ctx.fillStyle = '#7d8799';
    ctx.fillText(`${chart.title} (max ${Math.round(chart.top)})`, chart.left + 4, pad - 3);
    // At most about one point per pixel.
    const stride = Math.max(1, Math.floor(ticks / half));
    for (const [id, values] of chart.series) {
      const path = new Path2D();
      let drawing = false;
      for (let i = 0; i < ticks; i += stride) {
        const value = values[i];
        if (value === undefined) {
          drawing = false;
          continue;
        }
        if (drawing) path.lineTo(xAt(i), yAt(value));
        else path.moveTo(xAt(i), yAt(value));
        drawing = true;
      }
      ctx.strokeStyle = playerColour(recording.players.get(id).order);
      ctx.lineWidth = (id === followed ? 3 : 1.2) * devicePixelRatio;
      ctx.stroke(path);
    }
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(xAt(index) - 0.5, pad, 1, plotHeight);
  }
}
