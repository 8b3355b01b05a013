// The page: finds out whether the arena serves a live game or a replay (or
// nothing: a record file opened here), and plays the recording with its
// timeline, scoreboard, charts and keys.
import { Recording, RecordError, parseHeader, readRecord, recordText } from './record.js';
import { drawField, fieldPoint } from './draw.js';
import { drawCharts, drawMarkers } from './charts.js';
import { playerColour } from './colours.js';
import { figureCells, figureColumns, hasFigures } from './figures.js';
import { bodyKey, recordKey, shipKey, totalsKey } from './record_format.js';

const $ = (id) => document.getElementById(id);
const speeds = [0.25, 0.5, 1, 2, 4, 8, 16];

// Everything the page shows and how: what it plays, where, and what it
// has drawn.
const view = {
  // 'idle' (nothing to show yet), 'live' (the game the arena plays now, its
  // ticks arriving on socket) or 'replay' (a record, from the arena or
  // opened here).
  mode: 'idle',
  recording: null,
  socket: null,
  position: 0, // fractional tick index
  playing: true,
  speed: 1,
  followed: 0,
  shown: -1, // the tick index drawn last
  shownFollowed: 0, // the ship followed when it was drawn
  dirty: false, // something else changed: draw again, even at the same tick
  centre: [0, 0],
  chartsDrawn: -1,
  markersDrawn: { marks: -1, ticks: -1 }, // the recording's sizes when its markers were drawn
  lastTime: 0,
  liveFigures: null, // the players of the live view's latest figures message
  figuresShown: null, // the players (result's or live) the figures panel shows
  drawMs: [], // how long each tick's drawing took, for measurements
  partMs: {}, // the same by part (field, scoreboard, events, charts)
};

function setStatus(text) {
  $('status').textContent = text;
}

function frameIndex() {
  return Math.max(0, Math.min(view.recording.length - 1, Math.floor(view.position)));
}

// --- loading -----------------------------------------------------------

function start(recording, mode) {
  view.recording = recording;
  if (mode !== 'live') view.liveFigures = null;
  view.figuresShown = undefined;
  view.shown = -1;
  view.chartsDrawn = -1;
  view.markersDrawn = { marks: -1, ticks: -1 };
  $('mode').textContent = recording.cutShort ? `${mode}, cut short` : mode;
  document.body.dataset.state = recording.length > 0 ? 'ready' : 'waiting';
  if (recording.cutShort) setStatus(recording.cutShort);
  const wanted = tickFromHash();
  view.dirty = true;
  if (wanted !== null && view.mode !== 'live') {
    view.playing = false;
    view.position = wanted - recording.firstTick;
  } else {
    view.position = view.mode === 'live' ? Math.max(0, recording.length - 1) : 0;
  }
}

async function openFile(file) {
  try {
    const { text, cut } = await recordText(file, file.name);
    if (view.socket) view.socket.close();
    view.socket = null;
    view.mode = 'replay';
    view.playing = true;
    setStatus('');
    start(readRecord(text, file.name, cut), `replay of ${file.name} (in the browser)`);
  } catch (error) {
    setStatus(error instanceof RecordError ? error.message : `${file.name}: ${error.message}`);
    document.body.dataset.state = 'error';
  }
}

function connectLive() {
  view.mode = 'live';
  const socket = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/live`);
  view.socket = socket;
  socket.onmessage = (message) => {
    if (socket !== view.socket) return;
    try {
      if (!view.recording) {
        start(new Recording(parseHeader(message.data, 'the live game')), 'live');
        return;
      }
      if (message.data.startsWith(`{"${recordKey.figures}"`)) {
        view.liveFigures = JSON.parse(message.data)[recordKey.figures];
        view.dirty = true;
        return;
      }
      const recording = view.recording;
      const atEnd = view.playing && view.position >= recording.length - 1.5;
      // Ticks this viewer missed (it fell behind, or the arena dropped
      // frames for it) are gaps in the timeline; its oldest ticks go when
      // it holds too many.
      const forgotten = recording.addLiveLine(message.data);
      if (forgotten > 0) {
        view.position = Math.max(0, view.position - forgotten);
        view.shown = -1;
      }
      document.body.dataset.state = 'ready';
      if (atEnd || recording.length === 1) view.position = recording.length - 1;
      view.dirty = true;
    } catch (error) {
      setStatus(`live game: ${error.message}`);
    }
  };
  socket.onclose = () => {
    if (socket === view.socket) setStatus('the live game has ended (or the arena went away)');
  };
}

// What the arena at path answers; throws, naming path, for a failed
// request or an answer other than 200.
async function fetchOk(path) {
  const answer = await fetch(path);
  if (!answer.ok) throw new Error(`${path}: the arena answers ${answer.status} ${answer.statusText}`);
  return answer;
}

async function load() {
  let session;
  try {
    session = await (await fetchOk('session.json')).json();
  } catch (error) {
    $('mode').textContent = 'no arena here: open or drop a record file';
    document.body.dataset.state = 'idle';
    setStatus(`cannot ask the arena what it shows (${error.message})`);
    return;
  }
  if (session.Mode !== 'replay') {
    connectLive();
    return;
  }
  view.mode = 'replay';
  try {
    const { text, cut } = await recordText(await fetchOk('record'), session.Name);
    const recording = readRecord(text, session.Name, cut);
    // The arena serves a record cut short up to its last whole line, and
    // says so itself.
    if (session.CutShort) recording.cutShort = session.CutShort;
    start(recording, `replay of ${session.Name}`);
  } catch (error) {
    $('mode').textContent = `replay of ${session.Name}`;
    document.body.dataset.state = 'error';
    setStatus(error instanceof RecordError ? error.message : `cannot load the record (${error.message})`);
  }
}

// --- the address: #t=TICK ----------------------------------------------

function tickFromHash() {
  const match = /(?:^#|&)t=(\d+)/.exec(location.hash);
  return match ? Number(match[1]) : null;
}

function shownTick() {
  return view.recording.firstTick + frameIndex();
}

function writeHash() {
  if (!view.recording || view.mode === 'live') return;
  history.replaceState(null, '', `#t=${shownTick()}`);
}

window.addEventListener('hashchange', () => {
  const wanted = tickFromHash();
  if (wanted === null || !view.recording) return;
  view.playing = false;
  view.position = wanted - view.recording.firstTick;
  view.dirty = true;
});

// --- controls ----------------------------------------------------------

function togglePlay() {
  if (!view.recording) return;
  if (!view.playing && frameIndex() >= view.recording.length - 1 && view.mode !== 'live') view.position = 0;
  view.playing = !view.playing;
  view.dirty = true;
  if (!view.playing) writeHash();
}

function step(ticks) {
  if (!view.recording) return;
  view.playing = false;
  view.position = Math.max(0, Math.min(view.recording.length - 1, frameIndex() + ticks));
  view.dirty = true;
  writeHash();
}

function seek(index) {
  if (!view.recording) return;
  view.position = Math.max(0, Math.min(view.recording.length - 1, index));
  view.dirty = true;
  writeHash();
}

function changeSpeed(by) {
  const at = speeds.indexOf(view.speed);
  view.speed = speeds[Math.max(0, Math.min(speeds.length - 1, at + by))];
  $('speed').value = String(view.speed);
}

function followNext() {
  const ids = [0, ...view.recording.players.keys()];
  view.followed = ids[(ids.indexOf(view.followed) + 1) % ids.length];
  view.dirty = true;
  $('follow').value = view.followed ? String(view.followed) : '';
}

$('play').addEventListener('click', togglePlay);
$('back').addEventListener('click', () => step(-1));
$('forward').addEventListener('click', () => step(1));
$('speed').addEventListener('change', (event) => {
  view.speed = Number(event.target.value);
});
$('seek').addEventListener('input', (event) => {
  view.playing = false;
  seek(Number(event.target.value) - 1);
});
$('follow').addEventListener('change', (event) => {
  view.followed = Number(event.target.value) || 0;
});
$('file').addEventListener('change', (event) => {
  if (event.target.files.length) openFile(event.target.files[0]);
});
document.addEventListener('keydown', (event) => {
  if (event.target instanceof HTMLSelectElement || event.ctrlKey || event.metaKey || event.altKey) return;
  const actions = {
    ' ': togglePlay,
    ArrowLeft: () => step(-1),
    ArrowRight: () => step(1),
    '+': () => changeSpeed(1),
    '=': () => changeSpeed(1),
    '-': () => changeSpeed(-1),
    Home: () => seek(0),
    End: () => seek(Infinity),
    f: followNext,
  };
  const action = actions[event.key];
  if (action && view.recording) {
    event.preventDefault();
    action();
  }
});
for (const name of ['dragenter', 'dragover']) {
  document.addEventListener(name, (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
}
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  if (event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
});

// --- showing -----------------------------------------------------------

function stateText(ship, tickRate) {
  if (ship[shipKey.state] === 'alive') return 'alive';
  if (ship[shipKey.state] === 'gone') return 'left';
  return `back in ${(Math.max(0, ship[shipKey.respawnTick] - ship.tick) / tickRate).toFixed(1)}s`;
}

function ranked(ships) {
  const kills = (ship) => ship[shipKey.kills];
  const deaths = (ship) => ship[shipKey.deaths];
  const name = (ship) => ship[shipKey.name];
  const rows = [...ships].sort((a, b) => kills(b) - kills(a) || deaths(a) - deaths(b)
    || (name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : a[bodyKey.id] - b[bodyKey.id]));
  rows.forEach((row, i) => {
    const tied = i > 0 && kills(row) === kills(rows[i - 1]) && deaths(row) === deaths(rows[i - 1]);
    row.rank = tied ? rows[i - 1].rank : i + 1;
  });
  return rows;
}

// Sets what differs only: most of the table stays the same from one tick
// to the next, and every change costs the page a new layout.
function setText(element, text) {
  const value = String(text);
  if (element.textContent !== value) element.textContent = value;
}

function setData(element, name, value) {
  if (value === undefined) {
    if (name in element.dataset) delete element.dataset[name];
  } else if (element.dataset[name] !== String(value)) {
    element.dataset[name] = value;
  }
}

const scoreColumns = ['rank', 'name', 'kills', 'deaths', 'energy', 'state'];

function showScoreboard(frame) {
  const recording = view.recording;
  const body = $('scoreboard').tBodies[0];
  const rows = ranked(frame[recordKey.ships].map((ship) => ({ ...ship, tick: frame[recordKey.tick] })));
  while (body.rows.length > rows.length) body.lastElementChild.remove();
  while (body.rows.length < rows.length) {
    const row = document.createElement('tr');
    for (const name of scoreColumns) {
      const cell = document.createElement('td');
      cell.className = name;
      row.append(cell);
    }
    body.append(row);
  }
  rows.forEach((ship, i) => {
    const row = body.rows[i];
    const id = ship[bodyKey.id];
    const alive = ship[shipKey.state] === 'alive';
    setData(row, 'id', id);
    setData(row, 'x', alive ? ship[bodyKey.x] : undefined);
    setData(row, 'y', alive ? ship[bodyKey.y] : undefined);
    const className = [ship[shipKey.state], id === view.followed ? 'followed' : ''].join(' ').trim();
    if (row.className !== className) row.className = className;
    const colour = playerColour(recording.players.get(id)?.order ?? 0);
    if (row.style.getPropertyValue('--colour') !== colour) row.style.setProperty('--colour', colour);
    const values = [ship.rank, ship[shipKey.name], ship[shipKey.kills], ship[shipKey.deaths],
      alive ? ship[bodyKey.energy].toFixed(0) : '-', stateText(ship, recording.tickRate)];
    values.forEach((value, column) => setText(row.cells[column], value));
  });
  const totals = frame[recordKey.totals];
  $('totals').textContent = `missiles ${frame[recordKey.missiles].length} · shots ${totals[totalsKey.shots]}`
    + ` · hits ${totals[totalsKey.hits]} · swallowed by the well ${totals[totalsKey.swallowed]}`
    + ` · out of energy ${totals[totalsKey.outOfEnergy]}`;
}

// The figures panel: the result's players once the recording has a
// result, else the live figures; hidden when neither carries figures.
function showFigures() {
  const source = view.recording.result?.Players ?? view.liveFigures;
  if (source === view.figuresShown) return;
  view.figuresShown = source;
  const players = (source ?? []).filter(hasFigures);
  const table = $('figures');
  table.hidden = players.length === 0;
  const heading = table.tHead.rows[0];
  if (heading.cells.length === 0) {
    for (const name of figureColumns) {
      const cell = document.createElement('th');
      cell.textContent = name;
      heading.append(cell);
    }
  }
  const names = new Map([...view.recording.players.values()].map((player) => [player.name, player.order]));
  table.tBodies[0].replaceChildren(...players.map((player) => {
    const row = document.createElement('tr');
    row.style.setProperty('--colour', playerColour(names.get(player.Name) ?? 0));
    for (const text of figureCells(player)) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    row.cells[0].className = 'name';
    return row;
  }));
}

function showFollowChoices() {
  const select = $('follow');
  const ids = [...view.recording.players.keys()];
  if (select.options.length === ids.length + 1) return;
  select.replaceChildren(new Option('nobody', ''), ...ids.map((id) => new Option(view.recording.players.get(id).name, String(id))));
  select.value = view.followed ? String(view.followed) : '';
}

function showEvents(index) {
  const recording = view.recording;
  const items = [];
  for (let i = recording.markers.length - 1; i >= 0 && items.length < 12; i--) {
    const marker = recording.markers[i];
    if (marker.index > index) continue;
    const item = document.createElement('li');
    item.textContent = `${marker.tick}: ${marker.text}`;
    items.push(item);
  }
  $('events').replaceChildren(...items);
}

// Runs part and adds its time in milliseconds to view.partMs[name].
function timed(name, part) {
  const began = performance.now();
  part();
  const times = (view.partMs[name] ??= []);
  times.push(performance.now() - began);
  if (times.length > 10000) times.splice(0, 5000);
}

function show(index) {
  const recording = view.recording;
  const frame = recording.frame(index);
  timed('field', () => { view.centre = drawField($('field'), recording, index, view.followed); });
  $('tick').textContent = String(shownTick());
  $('tick-count').textContent = ` of ${recording.firstTick + recording.length - 1}`;
  const seekBar = $('seek');
  seekBar.max = String(recording.length);
  seekBar.value = String(index + 1);
  $('play').textContent = view.playing ? 'pause' : 'play';
  timed('scoreboard', () => showScoreboard(frame));
  showFigures();
  showFollowChoices();
  timed('events', () => showEvents(index));
  const drawn = view.markersDrawn;
  if (drawn.marks !== recording.markers.length || drawn.ticks !== recording.length) {
    drawMarkers($('markers'), recording);
    view.markersDrawn = { marks: recording.markers.length, ticks: recording.length };
  }
  timed('charts', () => drawCharts($('charts'), recording, index, view.followed));
}

function animate(time) {
  const elapsed = view.lastTime ? Math.min(0.25, (time - view.lastTime) / 1000) : 0;
  view.lastTime = time;
  const recording = view.recording;
  if (recording && recording.length > 0) {
    if (view.playing) {
      view.position = Math.min(recording.length - 1, view.position + elapsed * recording.tickRate * view.speed);
    }
    const index = frameIndex();
    if (index !== view.shown || view.followed !== view.shownFollowed || view.dirty) {
      const began = performance.now();
      show(index);
      view.drawMs.push(performance.now() - began);
      if (view.drawMs.length > 10000) view.drawMs.splice(0, 5000);
      view.shown = index;
      view.shownFollowed = view.followed;
      view.dirty = false;
    }
  }
  requestAnimationFrame(animate);
}

// For tests and tools: where a field point is drawn on the field's canvas.
window.arenaView = {
  view,
  fieldPoint: (x, y) => fieldPoint($('field'), x, y, view.centre),
  colour: (id) => playerColour(view.recording.players.get(id)?.order ?? 0),
};

load();
requestAnimationFrame(animate);
