'use strict';
// The page: the picture, its clicks and the mosaic the engine paints. Every
// edit goes to the engine's point model; the page only maps the mouse to
// picture pixels as the desktop editor does and copies the pixels that the
// edit reports changed onto the canvas.
(function () {
  const ZOOM_STEPS = [1 / 32, 1 / 24, 1 / 16, 1 / 12, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 1,
    1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32];
  const PICK_DISTANCE = 6;
  const $ = (id) => document.getElementById(id);
  const canvas = $('mosaic');
  const overlay = $('overlay');
  const view = $('view');
  const stage = $('stage');
  const ctx = canvas.getContext('2d');
  const octx = overlay.getContext('2d');

  let engine = null;
  let model = null;
  let picture = null; // {width, height, rgba}: the picture as decoded, for the placement's worker
  let zoom = 1;
  let drag = null; // {from, at, steps}
  let placing = null; // {worker}

  // The editor's mapping between screen pixels of the zoomed picture and
  // picture pixels.
  const scaledExtent = (n, z) => (n <= 0 ? 0 : Math.min(Math.max(Math.ceil(n * z - 0.5), 1), 1e9));
  const pictureCoordOf = (s, z) => Math.floor((s + 0.5) / z);
  const screenCoordOf = (i, z) => Math.floor((i + 0.5) * z);

  function say(text, error) {
    $('message').textContent = text;
    $('message').classList.toggle('error', !!error);
  }

  // Bytes copied into the engine's memory for one call. Past 2 GB of that
  // memory _malloc's address comes back as a negative number; none at all is 0.
  function withHeap(bytes, fn) {
    const ptr = engine._malloc(Math.max(bytes.length, 1)) >>> 0;
    if (!ptr)
      throw new RangeError('the engine has no memory left');
    try {
      engine.HEAPU8.set(bytes, ptr);
      return fn(ptr);
    } finally {
      engine._free(ptr);
    }
  }

  function paint(x, y, width, height) {
    if (width <= 0 || height <= 0)
      return;
    const view = model.displayRgba(x, y, width, height);
    const image = new ImageData(new Uint8ClampedArray(view.buffer, view.byteOffset, view.length).slice(), width, height);
    ctx.putImageData(image, x, y);
  }

  function paintAll() { paint(0, 0, model.width(), model.height()); }

  function updateState() {
    const has = !!picture;
    const busy = !!placing;
    $('undo').disabled = !has || busy || !model.canUndo();
    $('redo').disabled = !has || busy || !model.canRedo();
    $('clear-all').disabled = !has || busy;
    $('auto').disabled = !has || busy;
    $('save-png').disabled = !has || busy;
    $('save-svg').disabled = !has || busy;
    $('counts').textContent = has ? `점 ${model.pointCount()}개, 삼각형 ${model.triangleCount()}개` : '';
    $('zoom').textContent = has ? `${Math.round(zoom * 100)}%` : '';
  }

  // The overlay covers the part of the zoomed picture in sight, not all of
  // it: at a high zoom of a large picture a canvas that size passes the
  // browser's limit (and shows nothing), or takes a gigabyte below it.
  function placeOverlay() {
    const w = scaledExtent(model.width(), zoom), h = scaledExtent(model.height(), zoom);
    const left = Math.min(Math.max(view.scrollLeft - stage.offsetLeft, 0), w);
    const top = Math.min(Math.max(view.scrollTop - stage.offsetTop, 0), h);
    const width = Math.max(Math.min(view.clientWidth, w - left), 0);
    const height = Math.max(Math.min(view.clientHeight, h - top), 0);
    if (overlay.width !== width || overlay.height !== height) {
      overlay.width = width;
      overlay.height = height;
      overlay.style.width = `${width}px`;
      overlay.style.height = `${height}px`;
    }
    overlay.style.left = `${left}px`;
    overlay.style.top = `${top}px`;
    return { left, top };
  }

  function drawOverlay() {
    octx.clearRect(0, 0, overlay.width, overlay.height);
    if (!picture)
      return;
    const at = placeOverlay();
    octx.save();
    octx.translate(-at.left, -at.top);
    drawMarks();
    octx.restore();
  }

  function drawMarks() {
    if ($('show-edges').checked) {
      const c = model.triangleCorners();
      octx.beginPath();
      for (let i = 0; i < c.length; i += 6) {
        octx.moveTo(screenCoordOf(c[i], zoom) + 0.5, screenCoordOf(c[i + 1], zoom) + 0.5);
        octx.lineTo(screenCoordOf(c[i + 2], zoom) + 0.5, screenCoordOf(c[i + 3], zoom) + 0.5);
        octx.lineTo(screenCoordOf(c[i + 4], zoom) + 0.5, screenCoordOf(c[i + 5], zoom) + 0.5);
        octx.closePath();
      }
      octx.strokeStyle = 'rgba(255, 255, 255, 0.7)';
      octx.lineWidth = 1;
      octx.stroke();
    }
    if ($('show-points').checked) {
      const p = model.points();
      octx.fillStyle = '#ff2020';
      for (let i = 0; i < p.length; i += 2)
        octx.fillRect(screenCoordOf(p[i], zoom) - 2, screenCoordOf(p[i + 1], zoom) - 2, 5, 5);
    }
  }

  // One edit's result on the screen.
  function changed(change) {
    if (change && change.done)
      paint(change.x, change.y, change.width, change.height);
    drawOverlay();
    updateState();
  }

  function applyZoom(z) {
    zoom = z;
    const w = scaledExtent(model.width(), z), h = scaledExtent(model.height(), z);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    drawOverlay();
    updateState();
  }

  function fitZoom() {
    const W = model.width(), H = model.height();
    const room = { w: view.clientWidth, h: view.clientHeight };
    if (W <= 0 || H <= 0 || room.w <= 0 || room.h <= 0)
      return 1;
    return Math.min(room.w / W, room.h / H, 1);
  }

  // A picture the browser decodes, its orientation applied and nothing
  // converted; transparency is put over white by the engine.
  async function open(file) {
    if (placing)
      return;
    let bitmap;
    try {
      bitmap = await createImageBitmap(file, {
        colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'from-image',
      });
    } catch (e) {
      say(`파일을 열 수 없음: ${file.name}`, true);
      return;
    }
    const width = bitmap.width, height = bitmap.height;
    let rgba;
    // A picture too large for the canvas or the engine's memory leaves the
    // one shown as it was.
    try {
      const scratch = document.createElement('canvas');
      scratch.width = width;
      scratch.height = height;
      const sctx = scratch.getContext('2d', { willReadFrequently: true });
      sctx.drawImage(bitmap, 0, 0);
      rgba = new Uint8Array(sctx.getImageData(0, 0, width, height).data.buffer);
      if (!withHeap(rgba, (ptr) => model.setPicture(width, height, ptr)))
        rgba = null;
    } catch (e) {
      rgba = null;
    }
    bitmap.close();
    if (!rgba) {
      say(`파일을 열 수 없음: ${file.name}`, true);
      return;
    }
    picture = { width, height, rgba };
    $('auto-count').max = String(Math.min(width * height, 1000000));
    canvas.width = width;
    canvas.height = height;
    paintAll();
    const fit = fitZoom();
    applyZoom(fit);
    say(file.name);
  }

  function eventPixel(e) {
    return { sx: Math.floor(e.offsetX), sy: Math.floor(e.offsetY) };
  }
  function toPicture(s) { return { x: pictureCoordOf(s.sx, zoom), y: pictureCoordOf(s.sy, zoom) }; }
  function clampToPicture(p) {
    return {
      x: Math.min(Math.max(p.x, 0), Math.max(0, model.width() - 1)),
      y: Math.min(Math.max(p.y, 0), Math.max(0, model.height() - 1)),
    };
  }

  // The point shown within PICK_DISTANCE screen pixels of s, if any.
  function pick(s) {
    if (model.pointCount() === 0)
      return null;
    const at = toPicture(s);
    const reach = PICK_DISTANCE / zoom + 2;
    const found = model.findNearestPoint(at.x, at.y, Math.ceil(reach * reach));
    if (!found)
      return null;
    const dx = screenCoordOf(found[0], zoom) - s.sx, dy = screenCoordOf(found[1], zoom) - s.sy;
    if (dx * dx + dy * dy > PICK_DISTANCE * PICK_DISTANCE)
      return null;
    return { x: found[0], y: found[1] };
  }

  canvas.addEventListener('pointerdown', (e) => {
    if (!picture || placing)
      return;
    const s = eventPixel(e);
    if (e.button === 0) {
      if (drag)
        finishDrag();
      const picked = e.ctrlKey ? pick(s) : null;
      if (picked) {
        drag = { from: picked, at: picked, steps: 0 };
        canvas.setPointerCapture(e.pointerId);
        return;
      }
      const at = toPicture(s);
      changed(model.addPoint(at.x, at.y));
    } else if (e.button === 2) {
      if (drag)
        return;
      const picked = pick(s);
      if (picked)
        changed(model.removePoint(picked.x, picked.y));
    }
  });

  canvas.addEventListener('pointermove', (e) => {
    if (!drag)
      return;
    if (!(e.buttons & 1)) {
      finishDrag();
      return;
    }
    const to = clampToPicture(toPicture(eventPixel(e)));
    if (to.x === drag.at.x && to.y === drag.at.y)
      return;
    const change = model.movePoint(drag.at.x, drag.at.y, to.x, to.y);
    if (!change.done)
      return;
    // A step too large for the history empties it: the drag starts here.
    if (!model.canUndo()) {
      drag.steps = 0;
      drag.from = to;
    } else {
      drag.steps++;
    }
    drag.at = to;
    changed(change);
  });

  // The moves of a drag become one step: taken back, then made at once.
  function finishDrag() {
    const d = drag;
    drag = null;
    if (!d || d.steps === 0)
      return;
    for (let i = 0; i < d.steps; i++) {
      const back = model.undo();
      if (!back.done)
        break;
      paint(back.x, back.y, back.width, back.height);
    }
    changed(model.movePoint(d.from.x, d.from.y, d.at.x, d.at.y));
  }
  canvas.addEventListener('pointerup', () => finishDrag());
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());

  view.addEventListener('wheel', (e) => {
    if (!e.ctrlKey || !picture)
      return;
    e.preventDefault();
    const i = ZOOM_STEPS.findIndex((z) => z > zoom + 1e-9);
    const next = e.deltaY < 0 ? (i < 0 ? ZOOM_STEPS[ZOOM_STEPS.length - 1] : ZOOM_STEPS[i])
      : ZOOM_STEPS.slice().reverse().find((z) => z < zoom - 1e-9) || ZOOM_STEPS[0];
    applyZoom(next);
  }, { passive: false });

  document.addEventListener('keydown', (e) => {
    if (!e.ctrlKey || !picture || placing || drag || e.target.tagName === 'INPUT')
      return;
    const key = e.key.toLowerCase();
    if (key === 'z' && model.canUndo()) {
      e.preventDefault();
      changed(model.undo());
    } else if (key === 'y' && model.canRedo()) {
      e.preventDefault();
      changed(model.redo());
    }
  });

  $('undo').addEventListener('click', () => changed(model.undo()));
  $('redo').addEventListener('click', () => changed(model.redo()));
  $('clear-all').addEventListener('click', () => changed(model.clear()));
  // Scrolling and resizing bring other parts of the picture into sight.
  let redraw = 0;
  const drawSoon = () => {
    if (!redraw)
      redraw = requestAnimationFrame(() => {
        redraw = 0;
        drawOverlay();
      });
  };
  view.addEventListener('scroll', drawSoon);
  window.addEventListener('resize', drawSoon);
  $('show-points').addEventListener('change', drawOverlay);
  $('show-edges').addEventListener('change', drawOverlay);
  $('file').addEventListener('change', (e) => {
    if (e.target.files.length)
      open(e.target.files[0]);
    e.target.value = '';
  });
  view.addEventListener('dragover', (e) => {
    e.preventDefault();
    view.classList.add('drop');
  });
  view.addEventListener('dragleave', () => view.classList.remove('drop'));
  view.addEventListener('drop', (e) => {
    e.preventDefault();
    view.classList.remove('drop');
    if (e.dataTransfer.files.length)
      open(e.dataTransfer.files[0]);
  });

  // The placement runs in a worker with its own engine; cancelling ends the
  // worker, and the points were never touched until its answer came. With
  // points already there it asks first, as the editor does, whether the
  // placed points replace them or join them.
  $('auto').addEventListener('click', () => {
    if (!picture || placing)
      return;
    const count = Number($('auto-count').value);
    const seed = Number($('auto-seed').value);
    // As many as the editor offers: at most a million, and no more than the picture's pixels.
    const most = Math.min(picture.width * picture.height, 1000000);
    if (!Number.isInteger(count) || count < 4 || count > most || !Number.isInteger(seed) || seed < 0 ||
        seed > 4294967295) {
      say(`배치할 점의 개수 (모서리와 가장자리 점 포함): 4 - ${most}`, true);
      return;
    }
    if (model.pointCount() === 0) {
      place(count, seed, false);
      return;
    }
    const ask = $('auto-replace');
    ask.returnValue = 'cancel';
    ask.onclose = () => {
      if (ask.returnValue === 'yes' || ask.returnValue === 'no')
        place(count, seed, ask.returnValue === 'no');
    };
    ask.showModal();
  });

  // The user's points, kept, never move; the placed ones that are not among
  // them join them.
  function joined(mine, placed) {
    const have = new Set();
    const out = [];
    for (let i = 0; i < mine.length; i += 2) {
      have.add(`${mine[i]},${mine[i + 1]}`);
      out.push(mine[i], mine[i + 1]);
    }
    for (let i = 0; i < placed.length; i += 2)
      if (!have.has(`${placed[i]},${placed[i + 1]}`))
        out.push(placed[i], placed[i + 1]);
    return new Int32Array(out);
  }

  function place(count, seed, keep) {
    const mine = keep ? model.points().slice() : null;
    const worker = new Worker('worker.js');
    placing = { worker };
    $('auto-progress').value = 0;
    $('placing').hidden = false;
    updateState();
    worker.onmessage = (m) => {
      if (m.data.progress !== undefined) {
        $('auto-progress').value = m.data.progress;
        return;
      }
      endPlacing();
      if (!m.data.points) {
        say('자동 배치', true);
        return;
      }
      const points = keep ? joined(mine, m.data.points) : m.data.points;
      try {
        changed(withHeap(new Uint8Array(points.buffer, points.byteOffset, points.byteLength),
          (ptr) => model.setPoints(ptr, points.length / 2)));
      } catch (e) {
        say(`자동 배치: ${e.message}`, true);
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      endPlacing();
      say(`자동 배치: ${e.message}`, true);
    };
    const rgba = picture.rgba.slice();
    worker.postMessage({ width: picture.width, height: picture.height, rgba, count, seed }, [rgba.buffer]);
  }
  function endPlacing() {
    if (placing)
      placing.worker.terminate();
    placing = null;
    $('placing').hidden = true;
    updateState();
  }
  $('auto-cancel').addEventListener('click', () => {
    endPlacing();
    drawOverlay();
  });

  function download(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }
  $('save-png').addEventListener('click', () => canvas.toBlob((b) => download(b, 'mosaic.png'), 'image/png'));
  $('save-svg').addEventListener('click', () =>
    download(new Blob([model.svg()], { type: 'image/svg+xml' }), 'mosaic.svg'));

  TrimosaicEngine().then((m) => {
    engine = m;
    model = new m.Mosaic();
    document.body.dataset.ready = '1';
    updateState();
  });
})();
