// The family tree page: loads the site's scrubbed GEDCOM file and draws an hourglass chart
// (ancestors above, descendants below) around one person, with a list to find anyone by name.
import {
  ChartColors,
  DetailedRenderer,
  HourglassChart,
  createChart,
  formatDateOrRange,
  gedcomToJson,
} from 'topola';

const ROOT_ID = 'vesk-tree';

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  // textContent, never markup: every name and place comes from the tree file.
  if (text !== undefined) node.textContent = text;
  return node;
}

function fullName(indi) {
  const parts = [indi.firstName, indi.lastName].filter((p) => p && p.trim());
  return parts.length ? parts.join(' ') : 'Unnamed';
}

function eventText(event) {
  if (!event) return '';
  const when = event.date || event.dateRange ? formatDateOrRange(event, 'en').trim() : '';
  return [when, event.place].filter((p) => p).join(', ');
}

function yearOf(event) {
  const d = event && (event.date || (event.dateRange && (event.dateRange.from || event.dateRange.to)));
  return d && d.year ? String(d.year) : '';
}

function lifeSpan(indi) {
  const born = yearOf(indi.birth);
  const died = yearOf(indi.death);
  if (!born && !died) return '';
  return `${born || '?'}\u2013${died}`;
}

// Where the chart's data lives and whom it starts with: the page's data attributes, overridden by
// the address (#I12 after a click, or ?indi=I12 in a shared link).
function pageSettings(root) {
  const params = new URLSearchParams(window.location.search);
  const hash = decodeURIComponent(window.location.hash.replace(/^#/, ''));
  let gedcom = root.dataset.gedcom || 'family.ged';
  const version = params.get('v');
  if (version && !/[?&]v=/.test(gedcom)) gedcom += (gedcom.includes('?') ? '&' : '?') + 'v=' + encodeURIComponent(version);
  return { gedcom, focus: hash || params.get('indi') || root.dataset.focus || '' };
}

function buildLayout(root) {
  root.textContent = '';
  const side = el('aside', 'vt-side');
  const label = el('label', 'vt-label', 'Find a relative');
  label.htmlFor = 'vt-search';
  const search = el('input', 'vt-search');
  search.id = 'vt-search';
  search.type = 'search';
  search.placeholder = 'Type a name\u2026';
  search.autocomplete = 'off';
  const list = el('ul', 'vt-people');
  side.append(label, search, list);

  const main = el('section', 'vt-main');
  const card = el('div', 'vt-card');
  card.setAttribute('aria-live', 'polite');
  const chartBox = el('div', 'vt-chart');
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.id = 'vt-svg';
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'Family tree chart');
  chartBox.append(svg);
  main.append(card, chartBox);
  root.append(side, main);
  return { search, list, card, chartBox };
}

function showPerson(card, indi, byId) {
  card.textContent = '';
  card.append(el('h2', 'vt-name', fullName(indi)));
  const facts = el('dl', 'vt-facts');
  const add = (label, value) => {
    if (!value) return;
    facts.append(el('dt', '', label), el('dd', '', value));
  };
  add('Born', eventText(indi.birth));
  add('Died', eventText(indi.death));
  const parentsFam = indi.famc && byId.fams.get(indi.famc);
  if (parentsFam) {
    const parents = [parentsFam.husb, parentsFam.wife].map((id) => id && byId.indis.get(id)).filter((p) => p);
    add('Parents', parents.map(fullName).join(' and '));
  }
  const spouses = (indi.fams || [])
    .map((id) => byId.fams.get(id))
    .filter((f) => f)
    .map((f) => (f.husb === indi.id ? f.wife : f.husb))
    .map((id) => id && byId.indis.get(id))
    .filter((p) => p);
  add(spouses.length > 1 ? 'Spouses' : 'Spouse', spouses.map(fullName).join(', '));
  if (facts.childElementCount) {
    card.append(facts);
  } else {
    card.append(el('p', 'vt-muted', 'No dates or places recorded yet.'));
  }
}

function start(root) {
  const settings = pageSettings(root);
  fetch(settings.gedcom, { cache: 'no-cache' })
    .then((response) => {
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return response.text();
    })
    .then((text) => show(root, gedcomToJson(text), settings.focus))
    .catch((error) => {
      root.textContent = '';
      root.append(
        el('p', 'vt-status vt-error', `The family tree could not be loaded (${error.message}). Please try again later.`),
      );
    });
}

function show(root, data, wanted) {
  if (!data.indis.length) {
    root.textContent = '';
    root.append(el('p', 'vt-status', 'The family tree is empty for now.'));
    return;
  }
  // Record ids are bookkeeping, not something a relative needs to read.
  data.indis.forEach((indi) => {
    indi.hideId = true;
  });
  const byId = {
    indis: new Map(data.indis.map((i) => [i.id, i])),
    fams: new Map(data.fams.map((f) => [f.id, f])),
  };
  const ui = buildLayout(root);
  let current = byId.indis.has(wanted) ? wanted : data.indis[0].id;

  const chart = createChart({
    json: data,
    chartType: HourglassChart,
    renderer: DetailedRenderer,
    svgSelector: '#vt-svg',
    colors: ChartColors.COLOR_BY_SEX,
    animate: true,
    updateSvgSize: true,
    locale: 'en',
    indiCallback: (info) => focus(info.id),
  });

  const people = [...data.indis].sort(
    (a, b) =>
      (a.lastName || '').localeCompare(b.lastName || '') || (a.firstName || '').localeCompare(b.firstName || ''),
  );
  const items = people.map((indi) => {
    const button = el('button', 'vt-person');
    button.type = 'button';
    button.append(el('span', 'vt-person-name', fullName(indi)), el('span', 'vt-person-years', lifeSpan(indi)));
    button.addEventListener('click', () => focus(indi.id));
    const item = el('li');
    item.append(button);
    item.dataset.id = indi.id;
    item.dataset.search = fullName(indi).toLowerCase();
    ui.list.append(item);
    return item;
  });
  ui.search.addEventListener('input', () => {
    const q = ui.search.value.trim().toLowerCase();
    items.forEach((item) => {
      item.hidden = q !== '' && !item.dataset.search.includes(q);
    });
  });

  function focus(id) {
    if (!byId.indis.has(id)) return;
    current = id;
    const info = chart.render({ startIndi: id });
    showPerson(ui.card, byId.indis.get(id), byId);
    items.forEach((item) => item.classList.toggle('vt-current', item.dataset.id === id));
    if (window.history && window.history.replaceState) {
      window.history.replaceState(null, '', '#' + encodeURIComponent(id));
    }
    // Bring the chosen person to the middle of the visible chart.
    const box = ui.chartBox;
    box.scrollLeft = Math.max(0, info.origin[0] - box.clientWidth / 2);
    box.scrollTop = Math.max(0, info.origin[1] - box.clientHeight / 3);
  }

  focus(current);
}

function boot() {
  const root = document.getElementById(ROOT_ID);
  if (root) start(root);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', boot);
} else {
  boot();
}
