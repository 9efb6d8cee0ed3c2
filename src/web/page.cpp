// The page itself: plain HTML, a small script that speaks the JSON API under /api/, and a
// style sheet. The CSRF token is the only thing put into the page per request.
#include "web/page.h"

namespace kestrun {

namespace {

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr const char* kPageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrun</title>
<link rel="stylesheet" href="/app.css">
)html";

constexpr const char* kPageBody = R"html(<script src="/app.js" defer></script>
</head>
<body>
<header>
  <h1>Kestrun</h1>
  <nav>
    <button id="tab-calls" data-view="calls" class="tab active">Calls</button>
    <button id="tab-messages" data-view="messages" class="tab">Messages</button>
    <button id="tab-phone" data-view="phone" class="tab">Phone list</button>
    <button id="tab-black" data-view="black" class="tab">Black list</button>
  </nav>
  LOGOUT
</header>
<main>
  <p id="status" role="status"></p>
  <section id="view-calls" class="view">
    <form id="filter" class="bar">
      <label>Number <input id="filter-number" inputmode="numeric" pattern="[0-9?]*" maxlength="16" placeholder="digits"></label>
      <label>Date <input id="filter-date" type="date"></label>
      <button id="filter-apply" type="submit">Show</button>
      <button id="filter-clear" type="button">All</button>
    </form>
    <table id="calls">
      <thead><tr><th>Time</th><th>Number</th><th>Cat.</th><th>Name</th><th>Black list</th><th>Ended</th><th>Message</th></tr></thead>
      <tbody></tbody>
    </table>
    <p><button id="calls-more" hidden>Older calls</button></p>
  </section>
  <section id="view-messages" class="view" hidden>
    <table id="messages">
      <thead><tr><th>Recorded</th><th>File</th><th>Caller</th><th>Message</th></tr></thead>
      <tbody></tbody>
    </table>
  </section>
  <section id="view-list" class="view" hidden>
    <p id="list-file" class="note"></p>
    <form id="list-form" class="bar">
      <label>Number <input id="list-number" maxlength="40" placeholder="123-45-67/?" required></label>
      <label id="list-name-label">Name <input id="list-name" maxlength="55"></label>
      <button id="list-add" type="submit">Add</button>
      <button id="list-cancel" type="button" hidden>Cancel</button>
    </form>
    <p class="note">A number is the seven digits and the caller's category; <code>?</code> matches any digit:
      <code>123-45-67?</code> is 123-45-67 with any category. At most 100 entries.</p>
    <table id="list">
      <thead><tr><th>Line</th><th>Number</th><th class="name-col">Name</th><th></th></tr></thead>
      <tbody></tbody>
    </table>
    <div id="list-problems" class="note"></div>
  </section>
</main>
</body>
</html>
)html";

constexpr const char* kLogout =
    R"html(<form method="post" action="/logout" class="logout"><input type="hidden" name="csrf" value="TOKEN"><button>Log out</button></form>)html";

constexpr const char* kLogin = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrun: log in</title>
<link rel="stylesheet" href="/app.css">
</head>
<body>
<main class="login">
  <h1>Kestrun</h1>
  <form method="post" action="/login">
    <input type="hidden" name="csrf" value="TOKEN">
    <label>Password <input type="password" name="password" autocomplete="current-password" autofocus required></label>
    <button>Log in</button>
  </form>
  <p id="login-message">MESSAGE</p>
</main>
</body>
</html>
)html";

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

std::string pageHtml(std::string_view csrf, bool logout) {
  std::string token = escapeHtml(csrf);
  std::string page = kPageHead;
  page += "<meta name=\"csrf-token\" content=\"" + token + "\">\n";
  page += replaced(kPageBody, "LOGOUT", logout ? replaced(kLogout, "TOKEN", token) : std::string());
  return page;
}

std::string loginHtml(std::string_view csrf, std::string_view message) {
  return replaced(replaced(kLogin, "TOKEN", escapeHtml(csrf)), "MESSAGE", escapeHtml(message));
}

const std::string& appCss() {
  static const std::string css = R"css(
:root { --ink: #1d1f21; --muted: #5f6368; --line: #d9dce0; --accent: #b3261e; --bg: #f7f7f5; }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; font: 15px/1.45 system-ui, sans-serif; color: var(--ink); background: var(--bg); }
header { display: flex; align-items: center; gap: 1.5em; padding: .6em 1.2em; background: #7a1c17; color: #fff; }
header h1 { font-size: 1.25em; margin: 0; letter-spacing: .04em; }
nav { display: flex; gap: .3em; flex: 1; }
.tab { background: transparent; color: #fff; border: 1px solid transparent; padding: .35em .9em; border-radius: 4px; cursor: pointer; font: inherit; }
.tab.active { background: #fff; color: #7a1c17; }
.logout button { background: transparent; color: #fff; border: 1px solid #fff8; border-radius: 4px; padding: .3em .8em; cursor: pointer; }
main { padding: 1em 1.2em; max-width: 1100px; }
.bar { display: flex; gap: .8em; align-items: end; flex-wrap: wrap; margin-bottom: .8em; }
label { display: flex; flex-direction: column; font-size: .85em; color: var(--muted); }
input { font: inherit; padding: .3em .45em; border: 1px solid var(--line); border-radius: 4px; }
button { font: inherit; padding: .3em .8em; border: 1px solid var(--line); border-radius: 4px; background: #fff; cursor: pointer; }
button.danger { color: var(--accent); border-color: #e6b3b0; }
table { border-collapse: collapse; width: 100%; background: #fff; border: 1px solid var(--line); }
th, td { text-align: left; padding: .4em .6em; border-bottom: 1px solid var(--line); vertical-align: middle; }
th { font-size: .8em; text-transform: uppercase; letter-spacing: .05em; color: var(--muted); background: #fafafa; }
td.time { white-space: nowrap; }
td.number, td.pattern { font-family: ui-monospace, monospace; white-space: nowrap; }
.black-mark { color: #fff; background: var(--accent); border-radius: 3px; padding: 0 .4em; font-size: .85em; }
.message { display: flex; align-items: center; gap: .5em; }
audio { height: 32px; max-width: 260px; }
.note { color: var(--muted); font-size: .9em; }
#status { min-height: 1.4em; margin: 0 0 .6em; }
#status.error { color: var(--accent); }
.login { max-width: 320px; margin: 12vh auto; }
.login form { display: flex; flex-direction: column; gap: .8em; }
.empty td { color: var(--muted); text-align: center; }
)css";
  return css;
}

const std::string& appJs() {
  static const std::string js = R"js('use strict';
// Kestrun's page: calls from the journal, messages played and deleted, the lists edited.
const csrf = document.querySelector('meta[name="csrf-token"]').content;
const $ = (sel) => document.querySelector(sel);
let listState = null;   // the list shown: {type, version, lines, editing}
let oldestCall = 0;

function status(text, error) {
  const s = $('#status');
  s.textContent = text || '';
  s.className = error ? 'error' : '';
}

async function api(method, url, body, headers) {
  const h = Object.assign({'X-CSRF-Token': csrf}, headers || {});
  const res = await fetch(url, {method, headers: h, body, credentials: 'same-origin'});
  if (res.status === 401) { location.href = '/login'; throw new Error('login needed'); }
  let data = null;
  try { data = await res.json(); } catch (e) { data = {}; }
  if (!res.ok) { const err = new Error(data.error || res.statusText); err.status = res.status; err.data = data; throw err; }
  return data;
}

function cell(tr, text, cls) {
  const td = document.createElement('td');
  if (cls) td.className = cls;
  if (text instanceof Node) td.appendChild(text); else td.textContent = text;
  tr.appendChild(td);
  return td;
}

function emptyRow(tbody, columns, text) {
  const tr = document.createElement('tr');
  tr.className = 'empty';
  const td = cell(tr, text);
  td.colSpan = columns;
  tbody.appendChild(tr);
}

function seconds(s) { return (Math.round(s * 10) / 10).toFixed(1) + ' s'; }

// An audio element and a delete button that asks once more before it deletes.
function messageBox(msg, onDeleted) {
  const box = document.createElement('div');
  box.className = 'message';
  const audio = document.createElement('audio');
  audio.controls = true;
  audio.preload = 'metadata';
  audio.src = msg.url;
  audio.className = 'message-audio';
  audio.dataset.name = msg.name;
  audio.dataset.seconds = msg.seconds;
  const len = document.createElement('span');
  len.className = 'note';
  len.textContent = seconds(msg.seconds);
  const del = document.createElement('button');
  del.textContent = 'Delete';
  del.className = 'danger delete-message';
  del.dataset.name = msg.name;
  del.addEventListener('click', async () => {
    if (!del.dataset.armed) {
      del.dataset.armed = '1';
      del.textContent = 'Delete for good?';
      setTimeout(() => { delete del.dataset.armed; del.textContent = 'Delete'; }, 5000);
      return;
    }
    try {
      audio.pause();
      await api('DELETE', '/api/messages/' + encodeURIComponent(msg.name));
      status('Message ' + msg.name + ' deleted.');
      onDeleted();
    } catch (e) { status(e.message, true); }
  });
  box.append(audio, len, del);
  return box;
}

async function loadCalls(more) {
  const params = new URLSearchParams({limit: '50'});
  const number = $('#filter-number').value.trim();
  const date = $('#filter-date').value;
  if (number) params.set('number', number);
  if (date) params.set('date', date);
  if (more && oldestCall) params.set('before', String(oldestCall));
  const tbody = $('#calls tbody');
  try {
    const data = await api('GET', '/api/calls?' + params);
    if (!more) tbody.textContent = '';
    if (data.journal === 'off') emptyRow(tbody, 7, 'No journal: set Journal in the configuration.');
    else if (!data.calls.length && !more) emptyRow(tbody, 7, 'No calls.');
    for (const c of data.calls) {
      const tr = document.createElement('tr');
      tr.className = 'call';
      tr.dataset.id = c.id;
      cell(tr, c.time, 'time');
      cell(tr, c.number || '—', 'number');
      cell(tr, c.category || '', 'category');
      cell(tr, c.name, 'name');
      const mark = document.createElement('span');
      if (c.blacklisted) { mark.className = 'black-mark'; mark.textContent = 'black list'; }
      cell(tr, mark, 'black');
      cell(tr, c.ended, 'ended');
      cell(tr, c.message ? messageBox(c.message, () => loadCalls(false)) : '', 'message-cell');
      tbody.appendChild(tr);
    }
    oldestCall = data.calls.length ? data.calls[data.calls.length - 1].id : oldestCall;
    $('#calls-more').hidden = !data.more;
  } catch (e) { status(e.message, true); }
}

async function loadMessages() {
  const tbody = $('#messages tbody');
  try {
    const data = await api('GET', '/api/messages');
    tbody.textContent = '';
    if (!data.messages.length) emptyRow(tbody, 4, 'No messages.');
    for (const m of data.messages) {
      const tr = document.createElement('tr');
      tr.className = 'message-row';
      cell(tr, new Date(m.modifiedMs).toLocaleString(), 'time');
      cell(tr, m.name, 'file');
      cell(tr, m.call ? ((m.call.number || '—') + (m.call.name ? ' ' + m.call.name : '')) : '', 'caller');
      cell(tr, messageBox(m, loadMessages), 'message-cell');
      tbody.appendChild(tr);
    }
  } catch (e) { status(e.message, true); }
}

function renderList(data) {
  const phone = data.list === 'phone';
  listState = {type: data.list, version: data.version, lines: data.text.split('\n'), editing: 0};
  if (listState.lines.length && listState.lines[listState.lines.length - 1] === '') listState.lines.pop();
  $('#list-file').textContent = data.file + ' (' + data.encoding + ', ' + data.lineEnd + '), ' +
      data.entries.length + ' of ' + data.capacity + ' entries' + (data.exists ? '' : ', not made yet');
  $('#list-name-label').hidden = !phone;
  for (const th of document.querySelectorAll('.name-col')) th.hidden = !phone;
  const tbody = $('#list tbody');
  tbody.textContent = '';
  if (!data.entries.length) emptyRow(tbody, 4, 'The list is empty.');
  for (const e of data.entries) {
    const tr = document.createElement('tr');
    tr.className = 'entry';
    tr.dataset.line = e.line;
    cell(tr, String(e.line), 'line');
    cell(tr, e.number, 'number');
    if (phone) cell(tr, e.name, 'name');
    const actions = document.createElement('div');
    const edit = document.createElement('button');
    edit.textContent = 'Change';
    edit.className = 'edit';
    edit.addEventListener('click', () => startEdit(e));
    const remove = document.createElement('button');
    remove.textContent = 'Remove';
    remove.className = 'danger remove';
    remove.addEventListener('click', () => saveList(listState.lines.filter((_, i) => i !== e.line - 1), 'Removed.'));
    actions.append(edit, ' ', remove);
    cell(tr, actions);
    tbody.appendChild(tr);
  }
  $('#list-problems').textContent = data.problems.map((p) => 'Line ' + p.line + ': ' + p.error).join('\n');
  stopEdit();
}

function startEdit(e) {
  listState.editing = e.line;
  $('#list-number').value = e.number;
  $('#list-name').value = e.name || '';
  $('#list-add').textContent = 'Save line ' + e.line;
  $('#list-cancel').hidden = false;
}

function stopEdit() {
  if (listState) listState.editing = 0;
  $('#list-number').value = '';
  $('#list-name').value = '';
  $('#list-add').textContent = 'Add';
  $('#list-cancel').hidden = true;
}

async function loadList(type) {
  try { renderList(await api('GET', '/api/lists/' + type)); }
  catch (e) { status(e.message, true); $('#list tbody').textContent = ''; }
}

async function saveList(lines, done) {
  const text = lines.length ? lines.join('\n') + '\n' : '';
  try {
    const data = await api('PUT', '/api/lists/' + listState.type, text,
        {'Content-Type': 'text/plain; charset=utf-8', 'If-Match': '"' + listState.version + '"'});
    renderList(data);
    status(done);
  } catch (e) {
    if (e.status === 409) { await loadList(listState.type); status('The list was changed meanwhile and has been read again: try once more.', true); }
    else status(e.message, true);
  }
}

function submitEntry(ev) {
  ev.preventDefault();
  const number = $('#list-number').value.trim();
  const name = $('#list-name').value.trim();
  let line = listState.type === 'phone' ? number + ' ' + name : number;
  const lines = listState.lines.slice();
  if (listState.editing) {
    // The line's comment stays with it.
    const old = lines[listState.editing - 1];
    const semi = old.indexOf(';');
    if (semi >= 0) line += ' ' + old.slice(semi);
    lines[listState.editing - 1] = line;
    saveList(lines, 'Saved.');
  } else {
    lines.push(line);
    saveList(lines, 'Added.');
  }
}

function show(view) {
  for (const t of document.querySelectorAll('.tab')) t.classList.toggle('active', t.dataset.view === view);
  $('#view-calls').hidden = view !== 'calls';
  $('#view-messages').hidden = view !== 'messages';
  $('#view-list').hidden = view !== 'phone' && view !== 'black';
  status('');
  if (view === 'calls') loadCalls(false);
  else if (view === 'messages') loadMessages();
  else loadList(view);
}

for (const t of document.querySelectorAll('.tab')) t.addEventListener('click', () => show(t.dataset.view));
$('#filter').addEventListener('submit', (ev) => { ev.preventDefault(); loadCalls(false); });
$('#filter-clear').addEventListener('click', () => { $('#filter-number').value = ''; $('#filter-date').value = ''; loadCalls(false); });
$('#calls-more').addEventListener('click', () => loadCalls(true));
$('#list-form').addEventListener('submit', submitEntry);
$('#list-cancel').addEventListener('click', stopEdit);
show('calls');
)js";
  return js;
}

}  // namespace kestrun
