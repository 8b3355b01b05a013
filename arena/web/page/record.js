// A recorded game, read from a record's text or built up from the lines a
// live arena sends: the header, every tick's line, the result, and what the
// charts and the timeline need, gathered as the lines arrive.

export const recordVersion = 1;

export class RecordError extends Error {}

// Tick lines are kept as text and parsed again when shown; the last few
// parsed ones are kept for trails.
const cachedFrames = 64;

export class Recording {
  constructor(header) {
    this.header = header;
    this.tickRate = header.TickRate;
    this.lines = [];
    this.firstTick = 1; // a live viewer may join, or catch up, later
    this.result = null;
    this.cutShort = '';
    this.players = new Map(); // Id -> {name, order}
    this.kills = new Map(); // Id -> kills at each tick index (undefined before joining)
    this.energy = new Map(); // Id -> energy at each tick index (0 while not alive)
    this.markers = []; // {index, kind: 'kill' | 'death', ship, shooter}
    this.maxKills = 0;
    this.cache = new Map();
    for (const player of header.Players ?? []) this.player(player.Id, player.Name);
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
    let object;
    try {
      object = JSON.parse(line);
    } catch (error) {
      throw new RecordError(`not JSON (${error.message})`);
    }
    if (object === null || typeof object !== 'object' || Array.isArray(object)) {
      throw new RecordError('not a JSON object');
    }
    if (this.result) throw new RecordError('a line after the result');
    if ('Result' in object) {
      this.result = object.Result;
      return;
    }
    for (const key of ['Tick', 'Ships', 'Missiles', 'Events', 'Totals']) {
      if (!(key in object)) throw new RecordError(`no "${key}"`);
    }
    const index = this.lines.length;
    if (object.Tick !== this.firstTick + index) {
      throw new RecordError(`tick ${object.Tick} follows tick ${this.firstTick + index - 1}`);
    }
    this.lines.push(line);
    this.cache.set(index, object);
    this.trimCache();
    for (const ship of object.Ships) {
      this.player(ship.Id, ship.Name);
      this.kills.get(ship.Id)[index] = ship.Kills;
      this.energy.get(ship.Id)[index] = ship.State === 'alive' ? ship.Energy : 0;
      this.maxKills = Math.max(this.maxKills, ship.Kills);
    }
    for (const event of object.Events) {
      this.markers.push({
        index,
        kind: event.Kind === 'hit' ? 'kill' : 'death',
        ship: event.Ship,
        shooter: event.Shooter ?? 0,
      });
    }
  }

  // The tick at index (0 for tick 1), parsed.
  frame(index) {
    let object = this.cache.get(index);
    if (!object) {
      object = JSON.parse(this.lines[index]);
      this.cache.set(index, object);
      this.trimCache();
    }
    return object;
  }

  trimCache() {
    while (this.cache.size > cachedFrames) this.cache.delete(this.cache.keys().next().value);
  }
}

// The header line's object; throws a RecordError for anything else.
export function parseHeader(line, name) {
  let header;
  try {
    header = JSON.parse(line);
  } catch (error) {
    throw new RecordError(`${name}:1: not JSON (${error.message})`);
  }
  if (!header || header.Format !== 'arena record') {
    throw new RecordError(`${name}:1: not an arena record: its first line has no "Format":"arena record"`);
  }
  if (header.Version !== recordVersion) {
    throw new RecordError(
      `${name}:1: record format version ${header.Version}; this page reads version ${recordVersion}`);
  }
  if (!(header.TickRate > 0)) throw new RecordError(`${name}:1: "TickRate" is not positive`);
  return header;
}

// A whole record from its text. A last line without its line feed that does
// not read is left out and noted in cutShort.
export function readRecord(text, name) {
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
        recording.cutShort = `${name}:${i + 1}: cut short; the record ends at tick ${recording.length}`;
        break;
      }
      throw new RecordError(`${name}:${i + 1}: ${error.message}`);
    }
  }
  return recording;
}
