// The station's live page: the tiles of the station window, kept current
// from the event stream (/api/v1/events), which it opens again by itself
// when the station restarts or the connection drops. Every text comes from
// the station and goes in as text (textContent), never as markup; every
// colour is the station's own.
'use strict';

(() => {
  const kCheckFixture = '\u26a0 CHECK FIXTURE';  // as the window's tile says it
  const kColour = /^#[0-9a-f]{6}$/;
  const kLeastWord = 44;        // px: capitals of at least 32 px, across a room
  const kLeastNarrowWord = 24;  // px: on a phone, in the hand, a word whole comes first
  const kNarrow = 700;          // px: below it, one column (a phone)

  const view = {
    started: undefined,
    station: null,
    running: false,
    tiles: new Map(),  // fixture position: its elements
  };

  const $ = (id) => document.getElementById(id);

  function element(tag, className, parent) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (parent) parent.appendChild(e);
    return e;
  }

  function setText(e, text) {
    const value = text == null ? '' : String(text);
    if (e.textContent !== value) e.textContent = value;
  }

  function makeTile() {
    const t = {};
    t.tile = element('section', 'tile');
    const name = element('div', 'name', t.tile);
    t.label = element('span', 'label', name);
    // The end of a long device name tells fixtures apart: it is cut at its
    // start (a right-to-left box), the text itself left to right inside.
    t.port = element('bdi', null, element('span', 'port', name));
    t.check = element('div', 'check', t.tile);
    t.check.textContent = kCheckFixture;
    const state = element('div', 'state', t.tile);
    t.symbol = element('span', 'symbol', state);
    t.word = element('span', 'word', state);
    t.gauge = element('div', 'gauge', t.tile);
    const bar = element('div', 'bar', t.gauge);
    t.fill = element('div', 'fill', bar);
    t.percent = element('span', 'percent', t.gauge);
    t.instruction = element('div', 'instruction', t.tile);
    t.detail = element('div', 'detail', t.tile);
    t.counts = element('div', 'counts', t.tile);
    return t;
  }

  function showGauge(t, percent) {
    const shown = Number.isInteger(percent) && percent >= 0 && percent <= 100;
    t.gauge.hidden = !shown;
    if (!shown) return;
    t.fill.style.width = percent + '%';
    setText(t.percent, percent + ' %');
  }

  function showFixture(f) {
    const t = view.tiles.get(f.fixture);
    if (!t || !f.face) return;
    const face = f.face;
    t.tile.dataset.state = f.state;
    setText(t.label, f.name);
    setText(t.port, f.label ? f.port + '  ' + f.device : f.device);
    t.port.title = f.port + ' ' + f.device;
    if (kColour.test(face.background)) t.tile.style.backgroundColor = face.background;
    if (kColour.test(face.text)) t.tile.style.color = face.text;
    t.check.hidden = !face.check_fixture;
    setText(t.symbol, face.symbol);
    setText(t.word, face.word);
    showGauge(t, face.percent);
    setText(t.instruction, face.instruction);
    t.instruction.hidden = !face.instruction;
    setText(t.detail, face.detail);
    t.detail.title = face.detail || '';
    t.detail.hidden = !face.detail;
    setText(t.counts, face.counts);
  }

  function build(station, fixtures) {
    const main = $('tiles');
    main.replaceChildren();
    view.tiles.clear();
    for (const f of fixtures) {
      const t = makeTile();
      t.tile.dataset.fixture = f.fixture;
      view.tiles.set(f.fixture, t);
      main.appendChild(t.tile);
      showFixture(f);
    }
    if (fixtures.length === 0) {
      const empty = element('p', 'empty', main);
      empty.textContent = 'the station has not started';
    }
    showStation(station);
    layOut();
  }

  function showStation(station) {
    view.station = station;
    if (!station) return;
    setText($('job'), station.job ? 'job ' + station.job : '');
    const image = station.image;
    setText($('image'), image
      ? image.name + '  ' + image.size + ' bytes  checksum ' + image.checksum + '  sha256 ' +
        image.sha256.slice(0, 12) + '\u2026'
      : '');
    setText($('settings'), station.verify == null ? ''
      : 'verify ' + (station.verify ? 'on' : 'off') + (station.record ? '  record ' + station.record : ''));
    // The job's order and its figures in its record file, beside those since the start.
    const parts = [];
    const order = station.order;
    if (order) parts.push((order.complete ? 'ORDER COMPLETE ' : 'order ') + order.passed + ' of ' + order.limit);
    const job = station.job_totals;
    if (job) {
      parts.push('job: units ' + job.units + '  passed ' + job.passed + '  failed ' + job.failed + '  yield ' +
                 (job.yield == null ? '-' : (100 * job.yield).toFixed(1) + ' %'));
    }
    const line = $('order');
    setText(line, parts.join('    '));
    line.hidden = parts.length === 0;
    const totals = station.totals;
    if (!totals) return;
    setText($('units'), totals.units);
    setText($('passed'), totals.passed);
    setText($('failed'), totals.failed);
    setText($('yield'), totals.yield == null ? '-' : (100 * totals.yield).toFixed(1) + ' %');
    setText($('perhour'), Number(totals.units_per_hour).toFixed(1));
    document.title = 'Tavik station' + (station.job ? ' \u2013 ' + station.job : '');
  }

  function tick() {
    const since = $('since');
    if (!view.started || !view.running) return setText(since, view.started ? 'stopped' : '-');
    const seconds = Math.max(0, Math.floor((Date.now() - Date.parse(view.started)) / 1000));
    const hh = Math.floor(seconds / 3600), mm = Math.floor(seconds / 60) % 60, ss = seconds % 60;
    setText(since, hh + ':' + String(mm).padStart(2, '0') + ':' + String(ss).padStart(2, '0'));
  }

  function onMessage(m) {
    if (!m || m.api !== 1) return;
    view.running = !!m.running;
    if (m.type === 'hello') {
      view.started = m.started;
      build(m.station, m.fixtures || []);
    } else if (m.started !== view.started) {
      return;  // another start than the one shown: its hello follows
    } else if (m.type === 'fixture') {
      showFixture(m.fixture);
      fit();
    } else if (m.type === 'gauge') {
      const t = view.tiles.get(m.fixture);
      if (t) showGauge(t, m.percent);
    } else if (m.type === 'station') {
      showStation(m.station);
    }
    tick();
  }

  // The columns that give the tiles' words the most room; the words as large
  // as the tiles allow, never below kLeastWord, every one whole.
  function layOut() {
    const main = $('tiles');
    const n = view.tiles.size;
    if (n === 0) return;
    const gap = 10;
    const width = document.documentElement.clientWidth;
    const height = window.innerHeight - $('head').offsetHeight;
    let columns = 1;
    let word = kLeastWord;
    const measure = (c) => {
      const r = Math.ceil(n / c);
      const w = (width - gap * (c + 1)) / c, h = (height - gap * (r + 1)) / r;
      return Math.min(w / 9.2, h / 4.4);
    };
    if (width >= kNarrow) {
      let best = 0;
      for (let c = 1; c <= n; ++c) {
        const size = measure(c);
        if (size > best) { best = size; columns = c; }
      }
      word = best;
    } else {
      word = (width - 4 * gap) / 8.6;
    }
    view.least = width >= kNarrow ? kLeastWord : kLeastNarrowWord;
    word = Math.max(view.least, Math.min(word, width >= kNarrow ? 120 : 64));
    main.style.setProperty('--cols', columns);
    main.style.setProperty('--rows', width >= kNarrow ? 'minmax(0, 1fr)' : 'auto');
    view.word = word;
    fit();
  }

  function apply(word) {
    const root = document.documentElement.style;
    root.setProperty('--word', word.toFixed(1) + 'px');
    root.setProperty('--small', Math.max(16, Math.min(32, word * 0.4)).toFixed(1) + 'px');
    root.setProperty('--detail', Math.max(14, Math.min(24, word * 0.32)).toFixed(1) + 'px');
  }

  // A word wider than its tile (a font wider than thought) makes every
  // word smaller, down to the least for the screen.
  function fit() {
    if (!view.word) return;
    let word = view.word;
    apply(word);
    const overflows = () => [...view.tiles.values()].some((t) => t.word.scrollWidth > t.word.clientWidth + 1);
    while (word > view.least && overflows()) {
      word = Math.max(view.least, word - 2);
      apply(word);
    }
  }

  let retry = 0;
  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    let socket;
    try {
      socket = new WebSocket(scheme + '//' + location.host + '/api/v1/events');
    } catch (e) {
      return later();
    }
    socket.onopen = () => { retry = 0; $('link').hidden = true; };
    socket.onmessage = (event) => {
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      onMessage(message);
    };
    socket.onclose = () => { $('link').hidden = false; later(); };
  }
  function later() {
    setTimeout(connect, Math.min(5000, 500 * 2 ** Math.min(retry++, 4)));
  }

  window.addEventListener('resize', layOut);
  setInterval(tick, 1000);
  connect();
})();
