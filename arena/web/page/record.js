// A recorded game, read from a record's text or built up from the lines a
// live arena sends: the header, every tick's line, the result, and what the
// charts and the timeline need, gathered as the lines arrive. A live game
// keeps its latest ticks only (about liveTextLimit characters of lines),
// and a tick it never received is a gap, not the end of its history.
import { eventWordings } from './event_text.js';
import {
  bodyKey, eventKey, playerKey, recordFormatName, recordKey, recordVersion, shipKey, shownTickKeys,
} from './record_format.js';

// How much of a live game's tick lines a page keeps: 16 million characters,
// some 11,000 ticks of 4 ships (6 minutes at 30 ticks a second). Older
// ticks go a quarter at a time.
export const liveTextLimit = 16 * 1024 * 1024;

// The text of an event, in the arena's own wording; names maps a ship's
// Id to its name at that tick.
export function eventText(event, names) {
  const name = (id) => names.get(id) ?? `ship ${id}`;
  const wording = eventWordings[event[eventKey.kind]] ?? `{ship}: ${event[eventKey.kind]}`;
  return wording.replace(/\{(shooter|ship)\}/g, (_, which) => name(which === 'ship' ? event[eventKey.ship] : event[eventKey.shooter]));
}

export class RecordError extends Error {}

// Tick lines are kept as text and parsed again when shown; the last few
// parsed ones are kept for trails.
const cachedFrames = 64;

export class Recording {
  constructor(header) {
    this.header = header;
    this.tickRate = header[recordKey.tickRate];
    this.lines = []; // each tick's line; null for a tick a live page missed
    this.textLength = 0; // the characters in lines
    this.firstTick = 1; // a live viewer may join, or catch up, later
    this.result = null;
    this.cutShort = '';
    this.players = new Map(); // Id -> {name, order}
    this.kills = new Map(); // Id -> kills at each tick index (undefined before joining)
    this.energy = new Map(); // Id -> energy at each tick index (0 while not alive)
    this.markers = []; // {index, tick, kind: 'kill' | 'death', ship, shooter, text}
    this.maxKills = 0;
    this.cache = new Map();
    for (const player of header[recordKey.players] ?? []) this.player(player[playerKey.id], player[playerKey.name]);
  }

  get length() {
    return this.lines.length;
  }

  player(id, name) {
    if (!this.players.has(id)) {
      this.players.set(id, { name, order: this.players.size });
      this.kills.set(id, []);
      this.energy.set(id, []);
    }
    return this.players.get(id);
  }

  // Adds the next line: a tick or the result. Throws for anything else.
  addLine(line) {
    const object = parseLine(line);
    if (this.result) throw new RecordError('a line after the result');
    if (recordKey.result in object) {
      this.result = object[recordKey.result];
      return;
    }
    checkTick(object);
    const index = this.lines.length;
    if (object[recordKey.tick] !== this.firstTick + index) {
      throw new RecordError(`tick ${object[recordKey.tick]} follows tick ${this.firstTick + index - 1}`);
    }
    this.append(line, object);
  }

  // Adds a live game's next line. The ticks missed since the last one are
  // left as gaps; a tick already seen is ignored. Returns how many of the
  // oldest ticks were let go to stay within liveTextLimit (the indexes of
  // the others are that much smaller now).
  addLiveLine(line) {
    const object = parseLine(line);
    if (recordKey.result in object) {
      this.result = object[recordKey.result];
      return 0;
    }
    checkTick(object);
    if (this.lines.length === 0) this.firstTick = object[recordKey.tick];
    const index = object[recordKey.tick] - this.firstTick;
    if (index < this.lines.length) return 0;
    if (index - this.lines.length > 1e6) throw new RecordError(`tick ${object[recordKey.tick]} is far after tick ${this.firstTick + this.lines.length - 1}`);
    while (this.lines.length < index) this.lines.push(null);
    this.append(line, object);
    return this.textLength > liveTextLimit ? this.forget(Math.ceil(this.lines.length / 4)) : 0;
  }

  append(line, object) {
    const index = this.lines.length;
    this.lines.push(line);
    this.textLength += line.length;
    this.cache.set(index, object);
    this.trimCache();
    const names = new Map();
    for (const ship of object[recordKey.ships]) {
      const id = ship[bodyKey.id];
      names.set(id, ship[shipKey.name]);
      this.player(id, ship[shipKey.name]);
      this.kills.get(id)[index] = ship[shipKey.kills];
      this.energy.get(id)[index] = ship[shipKey.state] === 'alive' ? ship[bodyKey.energy] : 0;
      this.maxKills = Math.max(this.maxKills, ship[shipKey.kills]);
    }
    for (const event of object[recordKey.events]) {
      this.markers.push({
        index,
        tick: object[recordKey.tick],
        kind: event[eventKey.kind] === 'hit' ? 'kill' : 'death',
        ship: event[eventKey.ship],
        shooter: event[eventKey.shooter] ?? 0,
        text: eventText(event, names),
      });
    }
  }

  // Lets the oldest count ticks go (and any gap right after them); returns
  // how many went.
  forget(count) {
    while (count < this.lines.length - 1 && this.lines[count] === null) count++;
    for (const line of this.lines.slice(0, count)) this.textLength -= line?.length ?? 0;
    this.lines.splice(0, count);
    for (const series of [...this.kills.values(), ...this.energy.values()]) series.splice(0, count);
    this.markers = this.markers.filter((marker) => marker.index >= count);
    for (const marker of this.markers) marker.index -= count;
    const cache = new Map();
    for (const [index, object] of this.cache) if (index >= count) cache.set(index - count, object);
    this.cache = cache;
    this.firstTick += count;
    return count;
  }

  // The tick at index (0 for the first tick), parsed. A tick a live page
  // missed shows the last one it has before it, without its events.
  frame(index) {
    let object = this.cache.get(index);
    if (!object) {
      let at = index;
      while (at > 0 && this.lines[at] === null) at--;
      object = JSON.parse(this.lines[at]);
      if (at !== index) object = { ...object, [recordKey.events]: [] };
      this.cache.set(index, object);
      this.trimCache();
    }
    return object;
  }

  trimCache() {
    while (this.cache.size > cachedFrames) this.cache.delete(this.cache.keys().next().value);
  }
}

function parseLine(line) {
  let object;
  try {
    object = JSON.parse(line);
  } catch (error) {
    throw new RecordError(`not JSON (${error.message})`);
  }
  if (object === null || typeof object !== 'object' || Array.isArray(object)) {
    throw new RecordError('not a JSON object');
  }
  return object;
}

function checkTick(object) {
  for (const key of shownTickKeys) {
    if (!(key in object)) throw new RecordError(`no "${key}"`);
  }
  if (!Number.isSafeInteger(object[recordKey.tick])) throw new RecordError(`"${recordKey.tick}" is not an integer`);
}

// The header line's object; throws a RecordError for anything else.
export function parseHeader(line, name) {
  let header;
  try {
    header = JSON.parse(line);
  } catch (error) {
    throw new RecordError(`${name}:1: not JSON (${error.message})`);
  }
  if (!header || header[recordKey.format] !== recordFormatName) {
    throw new RecordError(
      `${name}:1: not an arena record: its first line has no "${recordKey.format}":"${recordFormatName}"`);
  }
  const version = header[recordKey.version];
  if (version !== recordVersion) {
    throw new RecordError(`${name}:1: record format version ${version}; this page reads version ${recordVersion}`);
  }
  if (!(header[recordKey.tickRate] > 0)) throw new RecordError(`${name}:1: "${recordKey.tickRate}" is not positive`);
  return header;
}

// A whole record from its text. A last line without its line feed that does
// not read is left out and noted in cutShort; so is a text known to be cut
// short (a compressed record that ends early: cut), even at a line's end.
export function readRecord(text, name, cut = false) {
  const lines = text.split('\n');
  const whole = text.endsWith('\n');
  if (whole) lines.pop();
  if (lines.length === 0 || (lines.length === 1 && lines[0] === '')) {
    throw new RecordError(`${name}: empty; a record starts with its header line`);
  }
  const recording = new Recording(parseHeader(lines[0].replace(/\r$/, ''), name));
  for (let i = 1; i < lines.length; i++) {
    try {
      recording.addLine(lines[i].replace(/\r$/, ''));
    } catch (error) {
      if (i === lines.length - 1 && !whole) {
        recording.cutShort = `${name}:${i + 1}: cut short; the record ends at tick ${recording.firstTick + recording.length - 1}`;
        break;
      }
      throw new RecordError(`${name}:${i + 1}: ${error.message}`);
    }
  }
  if (cut && !recording.cutShort && !recording.result) {
    recording.cutShort = `${name}: cut short; the record ends at tick ${recording.firstTick + recording.length - 1}`;
  }
  return recording;
}

// The text of a record file (a File or a fetch Response): gzip-compressed
// when its name ends in .gz or its bytes start as gzip's do. Returns
// {text, cut}: cut when a compressed record ends early, in which case text
// is what could be read. Throws a RecordError naming the file when it
// cannot be read at all.
export async function recordText(source, name) {
  let bytes;
  try {
    bytes = new Uint8Array(await source.arrayBuffer());
  } catch (error) {
    throw new RecordError(`${name}: cannot be read (${error.message})`);
  }
  const gzip = bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
  if (!gzip) return { text: new TextDecoder().decode(bytes), cut: false };
  const reader = new Blob([bytes]).stream()
    .pipeThrough(new DecompressionStream('gzip'))
    .pipeThrough(new TextDecoderStream())
    .getReader();
  const chunks = [];
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return { text: chunks.join(''), cut: false };
      chunks.push(value);
    }
  } catch (error) {
    if (chunks.length === 0) throw new RecordError(`${name}: not a gzip stream this page can read (${error.message})`);
    return { text: chunks.join(''), cut: true };
  }
}
