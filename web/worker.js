'use strict';
// Automatic placement on a thread of its own, so that the page stays live;
// the page ends the worker to cancel it.
importScripts('trimosaic.js');
const ready = TrimosaicEngine();
onmessage = async (m) => {
  const engine = await ready;
  const { width, height, rgba, count, seed } = m.data;
  // An address past 2 GB comes back negative; none at all is 0.
  const ptr = engine._malloc(rgba.length) >>> 0;
  if (!ptr)
    throw new RangeError('the engine has no memory left');
  let points;
  try {
    engine.HEAPU8.set(rgba, ptr);
    points = engine.autoPlace(width, height, ptr, count, seed, (share) => {
      postMessage({ progress: share });
      return true;
    });
  } finally {
    engine._free(ptr);
  }
  postMessage({ points }, points ? [points.buffer] : []);
};
