import { mount } from 'svelte';
import './styles/app.css';
import { windowKind } from './lib/kind';
import { reportPainted } from './lib/painted';
import { viewFor } from './views/views';

const kind = windowKind(location.hash);
document.documentElement.setAttribute('data-window', kind);
const view = viewFor(kind);
if (view) {
  mount(view, { target: document.getElementById('app')! });
  reportPainted();
}
