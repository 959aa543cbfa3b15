/*
 * Holds the browser side of the line view as three string literals: a page skeleton, the script
 * that fills it and the style that colours it. The page loads the other two from /line-view.css
 * and /line-view.js, so the server has to answer those paths with PageStyle and PageScript. The
 * script asks /state again a second after each answer and redraws the panels, the lists and the
 * chart from a good one. The three texts are tied together by element ids and class names that
 * nothing checks at build time, so a name changed in one must be changed in the others.
 */
#include "line_view/page.h"

namespace kestrane::line_view {

// Gives the skeleton the script works on. The script looks up line-figures, status, attention,
// attention-title, attention-list, failed-by-step, stations and the body of last-failed by these
// names; if one is missing the lookup yields null and drawing stops there with an exception.
// Because the script tag says defer, it runs only after the document is parsed, so the elements
// exist by then. The status line starts out as stale, so a page whose script has had no answer yet
// does not pass for current. The returned view points at a literal, which lives as long as the
// program.
std::string_view PageHtml() {
    // The raw string ends only at a closing parenthesis followed by html and a quote, so the
    // markup can hold quotes and parentheses as they are. The six headings of the last-failed
    // table must stay in the order in which fillLastFailed writes its cells: ended, host, slot,
    // serial, step, error. That function empties and refills the tbody alone, so the headings
    // survive each redraw. The svg's width of 460 leaves 42 units for the chart's counts, which
    // start at x = 418; its height of 24 is one row and is set again with every drawing.
    return R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrane line view</title>
<link rel="stylesheet" href="/line-view.css">
<script src="/line-view.js" defer></script>
</head>
<body>
<header>
<h1>The line</h1>
<p id="line-figures"></p>
<p id="status" class="stale">waiting for the first figures…</p>
</header>
<main>
<section id="attention" class="none">
<h2 id="attention-title">Every station is running</h2>
<ul id="attention-list"></ul>
</section>
<div id="failures-row">
<section id="failures">
<h2>Failures by step</h2>
<svg id="failed-by-step" xmlns="http://www.w3.org/2000/svg" width="460" height="24" role="img"></svg>
</section>
<section id="last-failures">
<h2>Last failed units</h2>
<table id="last-failed">
<thead><tr><th>ended (UTC)</th><th>station</th><th>port</th><th>serial</th><th>step</th><th>why</th></tr></thead>
<tbody></tbody>
</table>
</section>
</div>
<h2 id="stations-title">Stations</h2>
<div id="stations"></div>
</main>
</body>
</html>
)html";
}

// Gives the script that keeps the page current. poll fetches /state, hands a good answer to show
// and a refused one to showTrouble, and only then sets the timer for the next round, so requests
// never overlap and one failed round does not end the polling. After a failed request the old
// figures stay on the page and just the status line turns stale. show builds the station panels
// anew each time, which would close what a person has opened; opened remembers it by host, and
// stationPanel sets the open flag from it before it listens for toggle events.
std::string_view PageScript() {
    // troubleOf decides whether a station needs someone; the attention list, the panel's class and
    // the sort rest on its empty or filled string. The sort works on a copy and is stable, so each
    // group keeps the order of /state. tile maps a name it does not know to unknown, so its class
    // comes from the fixed set. In the chart the largest count fills 240 units: with counts 12 and
    // 3 the bars are 240 and 60 wide. largest is at least 1, against dividing by zero, and a bar
    // is at least 2 wide, so a rare step still shows.
    return R"js('use strict';
// Every value from the line goes into the page as text (textContent,
// attributes through the DOM): a serial or an error message can hold
// anything a unit or a station wrote.
(function () {
  const svgNs = 'http://www.w3.org/2000/svg';
  const pollMilliseconds = 1000;
  const tileNames = new Set(['empty', 'waiting', 'busy', 'working', 'verified', 'failed', 'unplugged',
                             'interrupted', 'not-taken', 'unknown']);

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = String(text);
    return made;
  }

  function svgElement(tag, attributes, text) {
    const made = document.createElementNS(svgNs, tag);
    for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, String(value));
    if (text !== undefined) made.textContent = String(text);
    return made;
  }

  function tile(port) {
    const name = tileNames.has(port.tile) ? port.tile : 'unknown';
    const made = element('div', 'tile tile-' + name);
    made.appendChild(element('div', 'slot', 'port ' + port.slot));
    let state = port.state;
    if (port.step) state += ': ' + port.step;
    if (port.percent >= 0) state += ' ' + port.percent + '%';
    made.appendChild(element('div', 'state', state));
    if (port.serial) made.appendChild(element('div', 'serial', port.serial));
    if (port.detail) made.appendChild(element('div', 'detail', port.detail));
    return made;
  }

  // Units neither verified nor failed: pulled out, or left by a stop.
  function notVerifiedElse(figures, separator) {
    return (figures.unplugged > 0 ? separator + figures.unplugged + ' unplugged' : '') +
        (figures.interrupted > 0 ? separator + figures.interrupted + ' interrupted' : '');
  }

  // What someone at the line should go and see about a station, or nothing.
  function troubleOf(station) {
    const failed = station.ports.filter(port => port.tile === 'failed').map(port => port.slot);
    const trouble = [];
    if (station.gone) trouble.push('gone: no heartbeat for ' + station.heartbeat_age_seconds + ' s');
    if (failed.length > 0) trouble.push('failed at port ' + failed.join(', '));
    // A run that ended sends nothing more itself: what waits needs someone to send it.
    if (station.waiting > 0) {
      trouble.push(station.finished ? 'finished with ' + station.waiting + ' records waiting for the database' :
                                      station.waiting + ' records waiting for the database');
    }
    return trouble.join(' · ');
  }

  // The hosts whose detail someone opened: kept across the page's redraws.
  const opened = new Set();

  function strip(station) {
    const made = element('div', 'strip');
    for (const port of station.ports) {
      const name = tileNames.has(port.tile) ? port.tile : 'unknown';
      const cell = element('span', 'cell tile-' + name);
      cell.title = 'port ' + port.slot + ': ' + port.state + (port.serial ? ' ' + port.serial : '');
      made.appendChild(cell);
    }
    return made;
  }

  function stationPanel(station) {
    const trouble = troubleOf(station);
    const panel = element('section', 'station' + (station.gone ? ' gone' : '') +
        (station.finished ? ' finished' : '') + (trouble ? ' needs-someone' : ''));
    panel.dataset.host = station.host;
    const detail = element('details', 'detail');
    detail.open = opened.has(station.host);
    detail.addEventListener('toggle', () => {
      if (detail.open) opened.add(station.host); else opened.delete(station.host);
    });
    const summary = element('summary', 'summary');
    const name = element('span', 'name');
    name.appendChild(element('span', 'host', station.host));
    if (station.finished) name.appendChild(element('span', 'run-state', 'finished'));
    summary.appendChild(name);
    summary.appendChild(element('span', 'figures',
        station.units_per_hour + ' units/h · ' + station.verified + ' verified · ' + station.failed + ' failed' +
        notVerifiedElse(station, ' · ') +
        (station.waiting > 0 ? ' · ' + station.waiting + ' records waiting to be sent' : '')));
    summary.appendChild(strip(station));
    if (trouble) summary.appendChild(element('span', 'trouble', trouble));
    detail.appendChild(summary);
    if (station.gone) {
      detail.appendChild(element('p', 'gone-note',
          'gone: no heartbeat for ' + station.heartbeat_age_seconds + ' s (last ' + station.heartbeat + ')'));
    }
    if (station.finished) {
      detail.appendChild(element('p', 'finished-note', 'finished: its run ended at ' + station.ended +
          (station.waiting > 0 ? ' with ' + station.waiting + ' records still waiting for the database' : '') +
          '; the tiles are as it left them'));
    }
    const tiles = element('div', 'tiles');
    for (const port of station.ports) tiles.appendChild(tile(port));
    detail.appendChild(tiles);
    panel.appendChild(detail);
    return panel;
  }

  function showAttention(stations) {
    const needing = stations.filter(station => troubleOf(station));
    const section = document.getElementById('attention');
    section.className = needing.length > 0 ? 'some' : 'none';
    document.getElementById('attention-title').textContent =
        needing.length === 0 ? 'Every station is running' :
        needing.length === 1 ? '1 station needs someone' : needing.length + ' stations need someone';
    document.getElementById('attention-list').replaceChildren(...needing.map(station => {
      const item = element('li', 'attention-item');
      item.appendChild(element('span', 'host', station.host));
      item.appendChild(element('span', 'trouble', troubleOf(station)));
      return item;
    }));
  }

  function drawFailedBySteps(svg, steps) {
    svg.replaceChildren();
    const rowHeight = 24, labelWidth = 170, barWidth = 240;
    const largest = Math.max(1, ...steps.map(step => step.count));
    svg.setAttribute('height', String(Math.max(1, steps.length) * rowHeight));
    if (steps.length === 0) {
      svg.appendChild(svgElement('text', {x: 0, y: 16, class: 'none'}, 'no failures'));
      return;
    }
    steps.forEach((step, index) => {
      const y = index * rowHeight;
      const row = svgElement('g', {class: 'failed-step'});
      row.appendChild(svgElement('text', {x: 0, y: y + 16, class: 'step'}, step.step));
      row.appendChild(svgElement('rect', {x: labelWidth, y: y + 4, height: 16,
                                          width: Math.max(2, Math.round(barWidth * step.count / largest))}));
      row.appendChild(svgElement('text', {x: labelWidth + barWidth + 8, y: y + 16, class: 'count'}, step.count));
      svg.appendChild(row);
    });
  }

  function fillLastFailed(body, failures) {
    body.replaceChildren();
    for (const failure of failures) {
      const row = element('tr', 'failure');
      for (const value of [failure.ended, failure.host, failure.slot, failure.serial, failure.step, failure.error]) {
        row.appendChild(element('td', '', value));
      }
      body.appendChild(row);
    }
  }

  function show(state) {
    const line = state.line;
    document.getElementById('line-figures').textContent =
        line.units_per_hour + ' units in the last hour · ' + line.verified + ' verified, ' + line.failed +
        ' failed' + notVerifiedElse(line, ', ') + ' of ' + line.units + ' units in the last ' + state.shift_hours +
        ' hours';
    showAttention(state.stations);
    // Those that need someone first, each group in host order.
    const ordered = [...state.stations].sort((a, b) => (troubleOf(b) ? 1 : 0) - (troubleOf(a) ? 1 : 0));
    document.getElementById('stations').replaceChildren(...ordered.map(stationPanel));
    drawFailedBySteps(document.getElementById('failed-by-step'), state.failed_by_step);
    fillLastFailed(document.querySelector('#last-failed tbody'), state.last_failed);
    const status = document.getElementById('status');
    status.className = 'fresh';
    status.textContent = 'as of ' + state.now;
  }

  function showTrouble(why) {
    const status = document.getElementById('status');
    status.className = 'stale';
    status.textContent = 'no fresh figures: ' + why;
  }

  async function poll() {
    try {
      const answer = await fetch('/state', {cache: 'no-store', credentials: 'same-origin'});
      const body = await answer.json();
      if (answer.ok) show(body); else showTrouble(body.error || answer.statusText);
    } catch (error) {
      showTrouble('the view does not answer');
    }
    setTimeout(poll, pollMilliseconds);
  }

  poll();
})();
)js";
}

// Gives the style for the class names the script sets. Each of the ten names in the script's
// tileNames has its tile- rule here; a new state needs both, or its tile shows as unknown or
// without a colour. The same tile- classes colour the large tiles and the small cells of the
// strip, so one rule serves both. The needs-someone, gone and finished rules weigh the same in the
// cascade, so where a panel has more than one of these classes the later rule wins: a gone station
// gets the dashed border, not the solid one. Keep them in this order.
std::string_view PageStyle() {
    // The tiles' colours are the station window's.
    return R"css(body { font-family: sans-serif; margin: 12px 16px; background: #fafafa; color: #222; font-size: 16px; }
h1 { margin: 0; font-size: 26px; display: inline-block; margin-right: 16px; }
h2 { font-size: 18px; margin: 0 0 6px 0; }
header { margin-bottom: 8px; }
#line-figures { font-size: 24px; margin: 0; display: inline-block; font-weight: bold; }
#status { color: #666; margin: 2px 0 0 0; }
#status.stale { color: #c00000; font-weight: bold; }
#attention { border-radius: 6px; padding: 8px 12px; margin-bottom: 10px; }
#attention.none { background: #e6f4e4; }
#attention.some { background: #fde2e2; border: 2px solid #c00000; }
#attention.some h2 { color: #a00000; font-size: 22px; }
#attention-list { margin: 0; padding: 0; list-style: none; display: flex; flex-wrap: wrap; gap: 6px 24px; }
.attention-item { font-size: 18px; }
.attention-item .host { font-weight: bold; margin-right: 8px; }
#failures-row { display: grid; grid-template-columns: minmax(420px, 1fr) 2fr; gap: 24px; margin-bottom: 10px; }
#stations { display: grid; grid-template-columns: repeat(auto-fill, minmax(340px, 1fr)); gap: 6px; }
.station { background: #fff; border: 1px solid #ccc; border-radius: 6px; padding: 4px 8px; }
.station.needs-someone { border: 2px solid #c00000; }
.station.gone { border: 2px dashed #c00000; background: #f3eeee; }
.station.gone .tiles, .station.gone .strip { opacity: 0.45; }
.station.finished { border-color: #888; background: #eeeeee; }
.station.finished .tiles, .station.finished .strip { opacity: 0.6; }
.summary { cursor: pointer; list-style: none; display: grid; grid-template-columns: auto 1fr; gap: 2px 10px; }
.summary::-webkit-details-marker { display: none; }
.summary .host { font-weight: bold; font-size: 18px; }
.summary .run-state { font-size: 13px; font-weight: bold; color: #555; background: #ddd; border-radius: 3px;
  padding: 0 6px; margin-left: 8px; }
.summary .figures { font-size: 13px; align-self: center; }
.summary .strip { grid-column: 1 / -1; display: flex; flex-wrap: wrap; gap: 2px; }
.summary .trouble { grid-column: 1 / -1; color: #a00000; font-weight: bold; font-size: 14px; }
.cell { width: 15px; height: 15px; border: 1px solid #777; border-radius: 3px; display: inline-block; }
.gone-note { color: #c00000; font-weight: bold; margin: 4px 0; }
.finished-note { color: #444; font-weight: bold; margin: 4px 0; }
.tiles { display: grid; grid-template-columns: repeat(4, 1fr); gap: 6px; margin-top: 6px; }
.tile { border: 1px solid #999; border-radius: 4px; padding: 6px; min-height: 64px; font-size: 12px; overflow-wrap: anywhere; }
.tile .slot { font-weight: bold; }
.tile .serial { font-family: monospace; }
.tile-empty { background: #e4e4e4; }
.tile-waiting { background: #f4f4f4; }
.tile-busy { background: #ffd966; }
.tile-working { background: #9fc5f8; }
.tile-verified { background: #8cd688; }
.tile-failed { background: #f08484; }
.tile-unplugged { background: #f6b26b; }
.tile-interrupted { background: #c9b3e6; }
.tile-not-taken { background: #d0d0d0; }
.tile-unknown { background: #e4e4e4; }
#failed-by-step rect { fill: #f08484; }
#failed-by-step text { font-size: 14px; }
table { border-collapse: collapse; font-size: 14px; }
th, td { border-bottom: 1px solid #ddd; padding: 3px 8px; text-align: left; }
)css";
}

}  // namespace kestrane::line_view
