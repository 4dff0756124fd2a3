@ ARMv6-M: a BL to a function the base image gives as ARM state.
    .syntax unified
    .thumb
    .text
    .global v6m_fn
    .type v6m_fn, %function
    .thumb_func
v6m_fn:
    push {r4, lr}
    bl arm_state_fn
    pop {r4, pc}
