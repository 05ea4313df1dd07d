// Tells when an element comes within a screen of its scrolling view, with one observer per view
// for all the elements watched in it.
const observers = new WeakMap<Element, IntersectionObserver>();
const waiting = new WeakMap<Element, () => void>();

// Elements of one parent (the tiles of a grid) share its scrolling view, looked up once.
const viewOfParent = new WeakMap<Element, Element | null>();

function scrollingView(element: Element): Element | null {
  const parent = element.parentElement;
  if (!parent) return null;
  if (viewOfParent.has(parent)) return viewOfParent.get(parent) ?? null;
  let view: Element | null = null;
  for (let node: Element | null = parent; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') {
      view = node;
      break;
    }
  }
  viewOfParent.set(parent, view);
  return view;
}

function observerFor(root: Element | null): IntersectionObserver {
  const key = root ?? document.documentElement;
  let observer = observers.get(key);
  if (!observer) {
    const made = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          made.unobserve(entry.target);
          const callback = waiting.get(entry.target);
          waiting.delete(entry.target);
          callback?.();
        }
      },
      { root, rootMargin: '100% 0px' },
    );
    observers.set(key, made);
    observer = made;
  }
  return observer;
}

// Calls `callback` once, when `element` is within one view height of being seen; the returned
// function stops watching.
export function whenNear(element: Element, callback: () => void): () => void {
  const observer = observerFor(scrollingView(element));
  waiting.set(element, callback);
  observer.observe(element);
  return () => {
    waiting.delete(element);
    observer.unobserve(element);
  };
}
