; Sends "HELLO\r" to the user-port printer: each byte on port B, a pulse
; on PA2, then a wait for the printer's busy pulse on FLAG, counted at
; $02A7 ($FF once all bytes went out).
count = $02a7

        sei
        lda #$ff
        sta $dd03
        lda $dd02
        ora #$04
        sta $dd02
        lda $dd00
        ora #$04
        sta $dd00
        lda $dd0d
        ldx #0
        stx count
next:   lda text,x
        beq done
        sta $dd01
        lda $dd00
        and #$fb
        sta $dd00
        ora #$04
        sta $dd00
wait:   lda $dd0d
        and #$10
        beq wait
        inc count
        inx
        bne next
done:   lda #$ff
        sta count+1
        cli
loop:   jmp loop
text:   .byte $48, $45, $4c, $4c, $4f, 13, 0
