import { mount } from 'svelte';
import './styles/app.css';
import { windowKind } from './lib/kind';
import { viewFor } from './views/views';

const kind = windowKind(location.hash);
document.documentElement.setAttribute('data-window', kind);
mount(viewFor(kind), { target: document.getElementById('app')! });
