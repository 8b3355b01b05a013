// One colour per player, by the order it appeared in.
const palette = ['#ff5c5c', '#5cd65c', '#5cc8ff', '#e07bff', '#ffd24d', '#ff9a3c', '#4de0c0',
  '#a0a0ff', '#ff7fbf', '#b8e05c', '#ffffff', '#c09060'];

export function playerColour(order) {
  if (order < palette.length) return palette[order];
  return `hsl(${(order * 137.508) % 360}, 75%, 62%)`;
}
