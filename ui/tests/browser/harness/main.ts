import { mount } from 'svelte';
import '../../../src/styles/app.css';
import Harness from './Harness.svelte';

// Transitions end at once, so positions are read where they settle.
document.documentElement.setAttribute('data-reduce-motion', 'true');
mount(Harness, { target: document.getElementById('app')! });
