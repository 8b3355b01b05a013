// Drawing one tick of a recording on the field's canvas: the wrap edges,
// the well, ships as triangles along their noses with names, energy bars
// and fading trails, missiles with short trails, and flashes where ships
// were hit or died.
import { playerColour } from './colours.js';
import { bodyKey, eventKey, missileKey, recordKey, rulesKey, shipKey } from './record_format.js';

const shipTrailTicks = 12;
const missileTrailTicks = 4;
const flashTicks = 18;

// Where a field point lands on a canvas of size pixels; with a followed
// ship at (cx, cy), the field is shifted across its wrap to centre it.
function projector(size, cx, cy) {
  const wrap = (v) => ((((v + 1) % 2) + 2) % 2) - 1;
  return (x, y) => [((wrap(x - cx) + 1) / 2) * size, ((1 - wrap(y - cy)) / 2) * size];
}

function drawBackground(ctx, size, project, wellRadius) {
  ctx.fillStyle = '#05070b';
  ctx.fillRect(0, 0, size, size);
  ctx.strokeStyle = '#2a3040';
  ctx.lineWidth = 2;
  ctx.strokeRect(1, 1, size - 2, size - 2);
  const [wx, wy] = project(0, 0);
  const gradient = ctx.createRadialGradient(wx, wy, 0, wx, wy, (wellRadius * size) / 2);
  gradient.addColorStop(0, '#ffb347');
  gradient.addColorStop(1, 'rgba(255,140,40,0.05)');
  ctx.fillStyle = gradient;
  ctx.beginPath();
  ctx.arc(wx, wy, (wellRadius * size) / 2, 0, 2 * Math.PI);
  ctx.fill();
}

// Adds to path the segments from one point to the next, skipping those
// that cross the wrap.
function addTrail(path, points, size) {
  for (let i = 1; i < points.length; i++) {
    const [x0, y0] = points[i - 1];
    const [x1, y1] = points[i];
    if (Math.abs(x1 - x0) > size / 2 || Math.abs(y1 - y0) > size / 2) continue;
    path.moveTo(x0, y0);
    path.lineTo(x1, y1);
  }
}

function trailPath(points, size) {
  const path = new Path2D();
  addTrail(path, points, size);
  return path;
}

function shipTrails(ctx, recording, index, project, size, colourOf) {
  const trails = new Map();
  for (let i = Math.max(0, index - shipTrailTicks); i <= index; i++) {
    for (const ship of recording.frame(i)[recordKey.ships]) {
      if (ship[shipKey.state] !== 'alive') {
        trails.delete(ship[bodyKey.id]);
        continue;
      }
      if (!trails.has(ship[bodyKey.id])) trails.set(ship[bodyKey.id], []);
      trails.get(ship[bodyKey.id]).push(project(ship[bodyKey.x], ship[bodyKey.y]));
    }
  }
  ctx.lineWidth = 2;
  ctx.globalAlpha = 0.35;
  for (const [id, points] of trails) {
    ctx.strokeStyle = colourOf(id);
    ctx.stroke(trailPath(points, size));
  }
  ctx.globalAlpha = 1;
}

function drawMissiles(ctx, recording, index, project, size, colourOf) {
  const history = new Map();
  for (let i = Math.max(0, index - missileTrailTicks); i <= index; i++) {
    for (const missile of recording.frame(i)[recordKey.missiles]) {
      if (!history.has(missile[bodyKey.id])) history.set(missile[bodyKey.id], { owner: missile[missileKey.owner], type: missile[missileKey.type], points: [] });
      history.get(missile[bodyKey.id]).points.push(project(missile[bodyKey.x], missile[bodyKey.y]));
    }
  }
  const current = new Set(recording.frame(index)[recordKey.missiles].map((missile) => missile[bodyKey.id]));
  // One path per owner for the trails and one for the heads.
  const byOwner = new Map();
  for (const [id, missile] of history) {
    if (!current.has(id)) continue;
    if (!byOwner.has(missile.owner)) byOwner.set(missile.owner, { trails: new Path2D(), heads: new Path2D(), other: new Path2D() });
    const paths = byOwner.get(missile.owner);
    addTrail(paths.trails, missile.points, size);
    const [x, y] = missile.points[missile.points.length - 1];
    // A head is 5 pixels across: a square draws much faster than a circle
    // and looks the same at that size; other kinds are rings.
    if (missile.type === 'NORMAL') {
      paths.heads.rect(x - 2.5, y - 2.5, 5, 5);
    } else {
      paths.other.moveTo(x + 2.5, y);
      paths.other.arc(x, y, 2.5, 0, 2 * Math.PI);
    }
  }
  for (const [owner, paths] of byOwner) {
    const colour = colourOf(owner);
    ctx.globalAlpha = 0.45;
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = colour;
    ctx.stroke(paths.trails);
    ctx.globalAlpha = 1;
    ctx.fillStyle = colour;
    ctx.fill(paths.heads);
    ctx.lineWidth = 1;
    ctx.stroke(paths.other);
  }
}

function drawShips(ctx, frame, project, colourOf, followed, spawnEnergy) {
  ctx.font = '11px system-ui, sans-serif';
  ctx.textAlign = 'center';
  for (const ship of frame[recordKey.ships]) {
    if (ship[shipKey.state] !== 'alive') continue;
    const [x, y] = project(ship[bodyKey.x], ship[bodyKey.y]);
    const nose = ship[bodyKey.rotation] + Math.PI;
    const dx = Math.cos(nose);
    const dy = -Math.sin(nose);
    const colour = colourOf(ship[bodyKey.id]);
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.moveTo(x + dx * 11, y + dy * 11);
    ctx.lineTo(x - dx * 7 - dy * 6, y - dy * 7 + dx * 6);
    ctx.lineTo(x - dx * 4, y - dy * 4);
    ctx.lineTo(x - dx * 7 + dy * 6, y - dy * 7 - dx * 6);
    ctx.closePath();
    ctx.fill();
    if (ship[bodyKey.id] === followed) {
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.arc(x, y, 16, 0, 2 * Math.PI);
      ctx.stroke();
    }
    ctx.fillText(ship[shipKey.name], x, y - 14);
    const share = Math.max(0, Math.min(1, ship[bodyKey.energy] / spawnEnergy));
    ctx.fillStyle = '#30343c';
    ctx.fillRect(x - 12, y + 12, 24, 3);
    ctx.fillStyle = share > 0.3 ? '#5cd65c' : '#ff5c5c';
    ctx.fillRect(x - 12, y + 12, 24 * share, 3);
  }
}

// Rings that grow and fade where ships were hit or died in the last ticks.
function drawFlashes(ctx, recording, index, project) {
  for (let i = Math.max(0, index - flashTicks + 1); i <= index; i++) {
    const frame = recording.frame(i);
    if (frame[recordKey.events].length === 0) continue;
    const age = (index - i) / flashTicks;
    for (const event of frame[recordKey.events]) {
      const ship = frame[recordKey.ships].find((candidate) => candidate[bodyKey.id] === event[eventKey.ship]);
      if (!ship) continue;
      const [x, y] = project(ship[bodyKey.x], ship[bodyKey.y]);
      ctx.globalAlpha = 1 - age;
      ctx.strokeStyle = event[eventKey.kind] === 'hit' ? '#ffffff' : event[eventKey.kind] === 'swallowed' ? '#ffb347' : '#8890a0';
      ctx.lineWidth = 3;
      ctx.beginPath();
      ctx.arc(x, y, 6 + age * 30, 0, 2 * Math.PI);
      ctx.stroke();
    }
  }
  ctx.globalAlpha = 1;
}

// The canvas point of a field point, for the current view (used by tests).
export function fieldPoint(canvas, x, y, centre) {
  return projector(canvas.width, centre[0], centre[1])(x, y);
}

// Draws tick index of recording; followed is a ship Id or 0. Returns the
// field point at the centre of the view.
export function drawField(canvas, recording, index, followed) {
  const ctx = canvas.getContext('2d');
  const size = canvas.width;
  const rules = recording.header[recordKey.rules] ?? {};
  const frame = recording.frame(index);
  let centre = [0, 0];
  const target = followed ? frame[recordKey.ships].find((ship) => ship[bodyKey.id] === followed && ship[shipKey.state] === 'alive') : null;
  if (target) centre = [target[bodyKey.x], target[bodyKey.y]];
  const project = projector(size, centre[0], centre[1]);
  const colourOf = (id) => playerColour(recording.players.get(id)?.order ?? 0);
  drawBackground(ctx, size, project, rules[rulesKey.wellRadius] ?? 0.1);
  shipTrails(ctx, recording, index, project, size, colourOf);
  drawMissiles(ctx, recording, index, project, size, colourOf);
  drawShips(ctx, frame, project, colourOf, followed, rules[rulesKey.spawnEnergy] ?? 1000);
  drawFlashes(ctx, recording, index, project);
  return centre;
}
